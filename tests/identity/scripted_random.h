// A random source for identity tests: it serves the bytes it was given, in
// order, and remembers the size of every request, so a test can reproduce a
// known record and see in what order and how much randomness was drawn.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "core/random.h"

namespace vok::test {

class ScriptedRandom final : public core::RandomSource {
public:
    ScriptedRandom() = default;
    explicit ScriptedRandom(std::vector<std::vector<std::uint8_t>> draws) {
        for (auto& draw : draws) add(draw);
    }
    ScriptedRandom& add(std::span<const std::uint8_t> bytes) {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }

    void fill(std::span<std::uint8_t> out) override {
        m_requests.push_back(out.size());
        if (m_bytes.size() - m_next < out.size()) {
            ADD_FAILURE() << "the scripted random source ran out of bytes";
            throw std::runtime_error("scripted random source exhausted");
        }
        for (std::uint8_t& b : out) b = m_bytes[m_next++];
    }

    [[nodiscard]] const std::vector<std::size_t>& requests() const { return m_requests; }
    [[nodiscard]] std::size_t remaining() const { return m_bytes.size() - m_next; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_next = 0;
    std::vector<std::size_t> m_requests;
};

}  // namespace vok::test
