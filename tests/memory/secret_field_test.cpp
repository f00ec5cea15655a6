// A secret field's text buffer after it is taken or cleared: every character
// typed must be gone from the whole block, including the part before the text
// that an edit at the front leaves behind. The block is read right after it
// is freed (the allocator's bookkeeping overwrites only its header), with the
// sanitizer's checks off, as the memory scans read memory.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <cstdint>
#include <string_view>
#include <vector>

#include "screens/screen_rig.h"
#include "screens/text_fields.h"

using namespace vok;

namespace {

constexpr char16_t TYPED[] = u"\u2C77\u039E\u2042\u02AD\u0FD5\u2720\u0482\u2CE9\u2C7A\uA66E\u16A0\u0BF5";

struct Block {
    const char16_t* start;
    std::size_t units;
};

// The allocation behind the field's text: from its start, over its capacity.
Block blockOf(const QLineEdit& field) {
    const QString text = field.text();
    const QString::DataPointer& data = text.data_ptr();
    return {data.data() - data.freeSpaceAtBegin(), static_cast<std::size_t>(data.constAllocatedCapacity())};
}

__attribute__((no_sanitize("address", "undefined"))) std::size_t typedUnitsLeft(Block block) {
    std::size_t left = 0;
    for (std::size_t i = 0; i < block.units; ++i)
        for (const char16_t c : std::u16string_view(TYPED)) left += block.start[i] == c ? 1 : 0;
    return left;
}

void type(QLineEdit& field) {
    for (const char16_t c : std::u16string_view(TYPED))
        QTest::sendKeyEvent(QTest::Click, &field, Qt::Key_unknown, QString(QChar(c)), Qt::NoModifier);
}

}  // namespace

TEST(SecretField, TakingOrClearingWipesTheWholeBuffer) {
    (void)test::guiApp();
    struct Edit {
        const char* name;
        std::vector<Qt::Key> keys;  // after typing
    };
    const std::vector<Edit> edits = {
        {"typed", {}},
        // Deleting at the front moves the text's start into the block.
        {"front deleted", {Qt::Key_Home, Qt::Key_Delete, Qt::Key_Delete, Qt::Key_Delete, Qt::Key_Delete}},
        {"middle deleted", {Qt::Key_Left, Qt::Key_Left, Qt::Key_Backspace}},
    };
    for (const Edit& edit : edits) {
        for (const bool take : {true, false}) {
            SCOPED_TRACE(std::string(edit.name) + (take ? ", taken" : ", cleared"));
            QLineEdit field;
            field.setMaxLength(32);
            screens::makeSecret(&field);
            const Block full = blockOf(field);
            type(field);
            for (const Qt::Key key : edit.keys) QTest::keyClick(&field, key);
            const Block typed = blockOf(field);
            // Typing within the limit never moved the text to another block.
            EXPECT_EQ(typed.start, full.start);
            ASSERT_GT(typedUnitsLeft(typed), 0u);
            if (take) {
                const identity::Passphrase passphrase = screens::takePassphrase(&field);
                EXPECT_FALSE(passphrase.utf8().empty());
            } else {
                screens::clearSecret(&field);
            }
            EXPECT_TRUE(field.text().isEmpty());
            EXPECT_EQ(typedUnitsLeft(typed), 0u);
            // The field starts over with a whole buffer of its own.
            EXPECT_GE(blockOf(field).units, 32u);
        }
    }
}
