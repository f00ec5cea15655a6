#!/usr/bin/python3
"""The demo website in a real browser, end to end.

  web_order.py whole-order|long-link --signer S --market M --chromedriver D --pictures DIR

Starts `vok-demo-market serve` on a free loopback port with a fresh order,
Chromium through WebDriver (the test build's origin mapped to that port with
--host-resolver-rules, the website's certificate pinned by its public key),
and the real signer window (tests/web/web_signer.cpp) under the same X
display. The signer's URL launcher runs the real xdg-open, which finds this
run's desktop handler for https links; the handler hands the link to this
run's Chromium, which opens it in a new tab, as a desktop hands a link to the
running browser. (It goes through WebDriver: Chromium started by WebDriver
refuses links handed to its profile by a second chromium process, "Failed to
create a ProcessSingleton for your profile directory".)

whole-order: every request downloaded by the browser from the order page,
opened in the signer, approved and returned with "Return approval to
website" (the funding consent instead saved with "Save approval file
instead" and sent through the upload form), each verdict read on the
website, until the order is done.

long-link: a return link of exactly the longest length the signer sends
(32,000 characters) goes the same road and must reach the website byte for
byte; one character more is refused by the signer before any browser.
"""
import argparse
import base64
import hashlib
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

ORIGIN = "https://vokmarket.example"  # the test build's marketplace origin
RETURN_PATH = "/market/signer-return#"
WALLET = "bc1q6qg787p3rsyxn5uykqupupra0ss752x23mt0gy"  # serve's default withdrawal wallet
MAX_RETURN_LINK_CHARS = 32_000
WAIT_S = 120
# The order's stages, and how each approval goes back to the website.
STAGES = [("connect", "return"), ("contract", "return"), ("funding", "upload"),
          ("payout", "return"), ("withdrawal", "return")]


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def wait_until(condition, what, timeout=WAIT_S):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    raise Failure("timed out: " + what)


class Lines:
    """A process's standard output, line by line, read in the background."""

    def __init__(self, process, name, transcript):
        self.process = process
        self.queue = queue.Queue()
        self.seen = []
        self.transcript = transcript
        self.name = name
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            line = raw.rstrip("\n")
            self.transcript.write(f"[{self.name}] {line}\n")
            self.transcript.flush()
            self.queue.put(line)

    def next_matching(self, accept, what, timeout=WAIT_S):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"timed out waiting for {self.name}: {what}")
            try:
                line = self.queue.get(timeout=left)
            except queue.Empty:
                continue
            self.seen.append(line)
            if accept(line):
                return line


def spki_pin(pem_path):
    """The base64 SHA-256 of the certificate's SubjectPublicKeyInfo, as
    Chromium's --ignore-certificate-errors-spki-list takes it."""
    with open(pem_path) as f:
        body = "".join(line for line in f if not line.startswith("-----"))
    der = base64.b64decode(body)

    def item(pos):
        tag, length = der[pos], der[pos + 1]
        pos += 2
        if length & 0x80:
            n = length & 0x7F
            length = int.from_bytes(der[pos:pos + n], "big")
            pos += n
        return tag, pos, pos + length

    _, cert_body, _ = item(0)
    _, tbs_body, tbs_end = item(cert_body)
    pos, children = tbs_body, []
    while pos < tbs_end:
        _, _, end = item(pos)
        children.append((pos, end))
        pos = end
    # version [0], serial, signature, issuer, validity, subject, spki
    start, end = children[6] if der[children[0][0]] == 0xA0 else children[5]
    return base64.b64encode(hashlib.sha256(der[start:end]).digest()).decode()


def return_link_length(envelope):
    quoted = urllib.parse.quote(envelope.encode(), safe="-_.!~*'()")
    return len(ORIGIN + RETURN_PATH + quoted)


def padded_envelope(target):
    """A return envelope whose return link is exactly target characters; its
    padding mixes the characters the link keeps with ones it escapes."""
    def envelope(pad):
        return json.dumps({"schema": "vok-signer-return-v1",
                           "result": {"schema": "vok-signer-selection-v1", "pad": pad},
                           "sellerId": None}, ensure_ascii=False, separators=(",", ":"))
    sample = "Ab0-_.!~*'() é%#&+/?"
    pad = ""
    while return_link_length(envelope(pad + sample)) <= target:
        pad += sample
    while return_link_length(envelope(pad)) < target:
        pad += "a"
    text = envelope(pad)
    check(return_link_length(text) == target and len(text.encode()) <= 24_000, "the padded envelope fits")
    return text


class Run:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="vok-web-")
        self.pictures = args.pictures
        os.makedirs(self.pictures, exist_ok=True)
        self.transcript = open(os.path.join(self.pictures, f"{args.case}-transcript.txt"), "w")
        self.state = os.path.join(self.work, "state")
        self.downloads = os.path.join(self.work, "downloads")
        self.profile = os.path.join(self.work, "profile")
        self.captured = os.path.join(self.work, "launched-links.txt")
        os.makedirs(self.downloads)
        self.server = self.signer = self.driver = None
        self.main_tab = None
        self.links_opened = 0

    # --- the parts -------------------------------------------------------
    def market(self, *words):
        result = subprocess.run([self.args.market, "--dir", self.state, *words], capture_output=True, text=True,
                                timeout=WAIT_S)
        self.transcript.write(f"$ vok-demo-market {' '.join(words)}\n{result.stdout}{result.stderr}\n")
        return result

    def start_server(self):
        check(self.market("new", "--out", os.path.join(self.work, "cli")).returncode == 0, "a new order starts")
        self.server = subprocess.Popen([self.args.market, "--dir", self.state, "serve", "--port", "0"],
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.server_lines = Lines(self.server, "website", self.transcript)
        line = self.server_lines.next_matching(lambda l: l.startswith("Listening on 127.0.0.1:"), "the website")
        self.port = int(line.split(":")[1].split()[0])
        fingerprint = [l for l in self.server_lines.seen if l.startswith("Certificate SHA-256 fingerprint: ")]
        check(len(fingerprint) == 1, "the website prints its certificate's fingerprint")
        key = os.path.join(self.state, "website", "website-key.pem")
        check(os.stat(key).st_mode & 0o777 == 0o600, "the website's private key has mode 0600")
        self.pin = spki_pin(os.path.join(self.state, "website", "website-certificate.pem"))

    def start_browser(self):
        options = webdriver.ChromeOptions()
        flags = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-default-browser-check",
                 f"--user-data-dir={self.profile}", "--window-position=880,0", "--window-size=1040,1000",
                 f"--host-resolver-rules=MAP vokmarket.example:443 127.0.0.1:{self.port}",
                 f"--ignore-certificate-errors-spki-list={self.pin}"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
        for flag in flags:
            options.add_argument(flag)
        options.add_experimental_option("prefs", {"download.default_directory": self.downloads,
                                                  "download.prompt_for_download": False,
                                                  "download.directory_upgrade": True})
        service = Service(executable_path=self.args.chromedriver,
                          log_path=os.path.join(self.pictures, f"{self.args.case}-chromedriver.log"))
        self.driver = webdriver.Chrome(service=service, options=options)
        self.driver.set_page_load_timeout(WAIT_S)
        self.main_tab = self.driver.current_window_handle

    def desktop_environment(self):
        """The signer's environment: this run's desktop handler for https
        links first, and no desktop whose own opener xdg-open would use."""
        xdg = os.path.join(self.work, "xdg")
        applications = os.path.join(xdg, "data", "applications")
        os.makedirs(applications)
        os.makedirs(os.path.join(xdg, "config"))
        os.makedirs(os.path.join(xdg, "none"))
        handler = os.path.join(xdg, "hand-to-test-browser")
        with open(handler, "w") as f:
            f.write("#!/bin/sh\n"
                    "# Hands the link to the run's browser, which opens each new line in a new tab.\n"
                    f"printf '%s\\n' \"$1\" >>'{self.captured}'\n")
        os.chmod(handler, 0o755)
        with open(os.path.join(applications, "vok-test-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                    f"Exec={handler} %u\nMimeType=x-scheme-handler/https;\n")
        with open(os.path.join(xdg, "config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=vok-test-browser.desktop\n")
        env = dict(os.environ)
        for name in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                     "BROWSER", "DEFAULT_BROWSER"):
            env.pop(name, None)
        env.update({"XDG_CONFIG_HOME": os.path.join(xdg, "config"), "XDG_CONFIG_DIRS": os.path.join(xdg, "none"),
                    "XDG_DATA_HOME": os.path.join(xdg, "data"), "XDG_DATA_DIRS": os.path.join(xdg, "none"),
                    "QT_QPA_PLATFORM": "xcb"})
        check(shutil.which("xdg-open", path=env["PATH"]) == self.args.xdg_open or self.args.xdg_open is None,
              "the real xdg-open is the signer's first on PATH")
        return env

    def start_signer(self, mode):
        self.signer = subprocess.Popen([self.args.signer, mode, self.pictures], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, text=True, env=self.desktop_environment())
        self.signer_lines = Lines(self.signer, "signer", self.transcript)
        self.signer_lines.next_matching(lambda l: l == "READY" or l.startswith("FAILED"), "the signer starts",
                                        timeout=600)
        check(self.signer_lines.seen[-1] == "READY", "the signer starts: " + self.signer_lines.seen[-1])

    def tell_signer(self, command, timeout=WAIT_S):
        self.transcript.write(f"> {command[:200]}\n")
        self.signer.stdin.write(command + "\n")
        self.signer.stdin.flush()
        line = self.signer_lines.next_matching(lambda l: l.startswith("OK") or l.startswith("FAILED"), command,
                                               timeout=timeout)
        check(line.startswith("OK"), f"the signer did {command.split()[0]}: {line}")
        return line

    def stop(self):
        if self.signer and self.signer.poll() is None:
            try:
                self.signer.stdin.write("QUIT\n")
                self.signer.stdin.flush()
                self.signer.wait(timeout=60)
            except (OSError, subprocess.TimeoutExpired):
                self.signer.kill()
        if self.driver:
            try:
                self.driver.quit()
            except WebDriverException:
                pass
        if self.server and self.server.poll() is None:
            self.server.terminate()
            self.server.wait(timeout=30)
        self.transcript.close()
        shutil.rmtree(self.work, ignore_errors=True)

    # --- the browser's steps ----------------------------------------------
    def picture(self, name):
        path = os.path.join(self.pictures, name + ".png")
        check(self.driver.save_screenshot(path), "a picture of the browser is saved")
        print("saved:", path)

    def text_of(self, element_id):
        return self.driver.find_element(By.ID, element_id).text

    def order_page(self):
        self.driver.switch_to.window(self.main_tab)
        self.driver.get(ORIGIN + "/")
        return self.text_of("order-stage")

    def download(self, stage):
        name = f"vok-demo-{stage}-request.json"
        path = os.path.join(self.downloads, name)
        for old in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, old))
        link = self.driver.find_element(By.ID, "download-request")
        check(link.text == "Download signer request" and link.get_attribute("download") == name,
              "the order page offers the request with its download name")
        link.click()
        wait_until(lambda: os.path.exists(path) and not any(f.endswith(".crdownload")
                                                            for f in os.listdir(self.downloads)),
                   "the browser downloads " + name)
        with open(path) as f:
            check(json.load(f)["origin"] == ORIGIN, "the downloaded file is the website's request")
        return path

    def returned_verdict(self, stage, pictures):
        """The return page the launched link opened in the browser: its
        verdict once its script has heard from the website."""
        def handed():
            if not os.path.exists(self.captured):
                return None
            with open(self.captured) as f:
                links = f.read().splitlines()
            return links[self.links_opened] if len(links) > self.links_opened else None
        link = wait_until(handed, "xdg-open hands the return link to the browser")
        self.links_opened += 1
        self.driver.switch_to.new_window("tab")
        self.driver.get(link)
        check("/market/signer-return" in self.driver.current_url, "the return link opens the return page")
        heading = wait_until(lambda: self.text_of("return-heading") in ("Approval received", "Approval refused")
                             and self.text_of("return-heading"), "the return page shows the website's verdict")
        verdict = self.text_of("return-verdict")
        if pictures:
            self.picture(f"{self.args.case}-return-page-{stage}")
            self.tell_signer(f"SCREEN {self.args.case}-signer-beside-browser-{stage}")
        self.driver.close()
        self.driver.switch_to.window(self.main_tab)
        return heading, verdict

    def arrived(self):
        """The last link the handler was given, and what the website says it
        received (length and SHA-256)."""
        with open(self.captured) as f:
            link = f.read().splitlines()[-1]
        line = self.server_lines.next_matching(lambda l: l.startswith("Return link received: "),
                                               "the website's note of the link it received")
        return link, line

    def expect_arrived_whole(self, link, got):
        digest = hashlib.sha256(link.encode()).hexdigest()
        check(got == f"Return link received: {len(link)} characters, SHA-256 {digest}.",
              f"the website received the launched link byte for byte ({len(link)} characters): {got}")

    def server_said(self, prefix):
        self.server_lines.next_matching(lambda l: l.startswith("Approval by "), "the website's verdict line")
        line = self.server_lines.seen[-1]
        check(line.startswith(prefix), f"the website says '{prefix}...': {line}")

    # --- the cases --------------------------------------------------------
    def whole_order(self):
        self.start_server()
        self.start_browser()
        self.start_signer("identity")
        for number, (stage, road) in enumerate(STAGES, start=1):
            print("==", stage, "through the", road)
            check(self.order_page() == stage, f"the order page is at the {stage} stage")
            code = self.text_of("transfer-code")
            if number == 1:
                self.picture(f"{self.args.case}-order-page-{stage}")
            request = self.download(stage)
            extra = ""
            if stage == "withdrawal":
                with open(request) as f:
                    destination = json.load(f)["request"]["withdrawal"]["destination"]
                check(destination == WALLET, "the withdrawal pays the website's wallet")
                # What the user pastes is their own wallet's address, not the request's.
                extra = " " + WALLET
            approval = os.path.join(self.work, "vok-buyer-public-approval.json")
            how = "return" if road == "return" else "save"
            self.tell_signer(f"APPROVE {request} {code.replace(' ', '_')} {how} {approval}{extra}", timeout=300)
            if road == "return":
                heading, verdict = self.returned_verdict(stage, pictures=number <= 2)
                check(heading == "Approval received", f"the return page shows the acceptance: {verdict}")
                self.expect_arrived_whole(*self.arrived())
                self.server_said("Approval by return link accepted")
            else:
                self.order_page()
                self.driver.find_element(By.ID, "upload-file").send_keys(approval)
                self.driver.find_element(By.ID, "upload-submit").click()
                wait_until(lambda: self.driver.find_elements(By.ID, "verdict-heading"), "the upload's verdict")
                heading, verdict = self.text_of("verdict-heading"), self.text_of("verdict")
                self.picture(f"{self.args.case}-upload-verdict-{stage}")
                check(heading == "Approval received", f"the upload is accepted: {verdict}")
                self.server_said("Approval by upload accepted")
        check(self.order_page() == "done", "the order page says the order is done")
        self.picture(f"{self.args.case}-order-page-done")
        status = self.market("status")
        check(status.returncode == 0 and any(l.endswith(": done") for l in status.stdout.splitlines()),
              "the marketplace's state says the order is done")

    def long_link(self):
        self.start_server()
        self.start_browser()
        self.start_signer("none")
        before = self.market("status").stdout
        envelope = os.path.join(self.work, "envelope.json")
        with open(envelope, "w") as f:
            f.write(padded_envelope(MAX_RETURN_LINK_CHARS))
        answer = self.tell_signer(f"LINK {envelope}")
        length, digest = answer.split()[1:3]
        check(int(length) == MAX_RETURN_LINK_CHARS, f"the signer built a link of {length} characters")
        heading, verdict = self.returned_verdict("long-link", pictures=True)
        link, got = self.arrived()
        check(hashlib.sha256(link.encode()).hexdigest() == digest, "xdg-open handed on the link the signer launched")
        self.expect_arrived_whole(link, got)
        # Not an approval of the order: refused in words, and nothing changed.
        check(heading == "Approval refused", f"the padded link is refused as an approval: {verdict}")
        check(self.market("status").stdout == before, "the refused link changed nothing")
        # One character more: the signer refuses to build the link at all.
        with open(envelope, "w") as f:
            f.write(padded_envelope(MAX_RETURN_LINK_CHARS + 1))
        self.signer.stdin.write(f"LINK {envelope}\n")
        self.signer.stdin.flush()
        line = self.signer_lines.next_matching(lambda l: l.startswith("OK") or l.startswith("FAILED"), "LINK")
        check(line == "FAILED the signer refuses to build this return link",
              f"a link of 32,001 characters is refused before any browser: {line}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=["whole-order", "long-link"])
    parser.add_argument("--signer", required=True)
    parser.add_argument("--market", required=True)
    parser.add_argument("--chromedriver", required=True)
    parser.add_argument("--pictures", required=True)
    parser.add_argument("--xdg-open", default=None)
    args = parser.parse_args()
    run = Run(args)
    try:
        if args.case == "whole-order":
            run.whole_order()
        else:
            run.long_link()
    except (Failure, WebDriverException, OSError, subprocess.SubprocessError) as problem:
        print("FAILED:", problem, file=sys.stderr)
        print("transcript:", os.path.join(args.pictures, f"{args.case}-transcript.txt"), file=sys.stderr)
        run.stop()
        return 1
    run.stop()
    print(f"{args.case}: passed; transcript in {args.pictures}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
