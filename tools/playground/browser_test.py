#!/usr/bin/python3
"""The typing playground in a real browser: Debian's chromium, headless,
driven over its DevTools pipe (no network port, no library beyond Python's
own), clicks the key centres of a word on the page served by server.py over
en-small and checks that the word is the first suggestion, taps the space
bar and checks the field and the next words, then drags a gesture trace
through the keys of another word.

    browser_test.py --engine BUILD/tools/playground/playground_engine --models BUILD/models

Without chromium it prints why and exits 77, which ctest counts as skipped
(scripts/setup installs it). Nothing waits for a time: each step waits for
the page's own signal that it has seen every stroke and every answer."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "server.py")


class Failure(Exception):
    pass


class DevTools:
    """Chromium's DevTools protocol over --remote-debugging-pipe: JSON
    messages separated by NUL bytes, written to its fd 3, read from its fd 4."""

    def __init__(self, chromium, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        flags = ["--headless", "--disable-gpu", "--remote-debugging-pipe",
                 f"--user-data-dir={profile}", "--no-first-run", "--no-default-browser-check",
                 "--disable-extensions", "--disable-background-networking", "--disable-sync",
                 "--disable-component-update", "--window-size=1000,1000", "about:blank"]
        if os.geteuid() == 0:
            # Chromium refuses to sandbox itself as root; the test's own page
            # is all it opens.
            flags.insert(0, "--no-sandbox")
        # The shell only moves the two pipe ends to the descriptors chromium
        # expects; the numbers are this process's own. bash, as dash reads
        # only one-digit descriptors there ("Bad fd number" once this process
        # holds ten or more).
        # Its messages go to a file, read when it fails: a pipe nobody reads
        # would stop it once full.
        self.log = tempfile.TemporaryFile(dir=profile)
        self.process = subprocess.Popen(
            ["/bin/bash", "-c", f'exec "$0" "$@" 3<&{to_browser_r} 4>&{from_browser_w}',
             chromium] + flags,
            pass_fds=(to_browser_r, from_browser_w), stdin=subprocess.DEVNULL,
            stdout=self.log, stderr=self.log)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def close(self):
        try:
            self.call("Browser.close")
        except Failure:
            pass
        os.close(self.to_browser)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.from_browser)
        self.log.close()

    def _message(self):
        while b"\0" not in self.buffer:
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                self.log.seek(0)
                errors = self.log.read().decode("utf-8", "replace")[-2000:]
                raise Failure(f"chromium closed its DevTools pipe:\n{errors}")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, session=None, **params):
        self.next_id += 1
        request = {"id": self.next_id, "method": method, "params": params}
        if session:
            request["sessionId"] = session
        os.write(self.to_browser, json.dumps(request).encode("utf-8") + b"\0")
        while True:
            message = self._message()
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise Failure(f"{method}: {message['error']}")
                return message["result"]
            self.events.append(message)

    def wait_event(self, method, session):
        while True:
            for i, event in enumerate(self.events):
                if event.get("method") == method and event.get("sessionId") == session:
                    return self.events.pop(i)
            self.events.append(self._message())


class Page:
    def __init__(self, devtools, url):
        self.devtools = devtools
        target = devtools.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = devtools.call("Target.attachToTarget", targetId=target,
                                     flatten=True)["sessionId"]
        devtools.call("Page.enable", self.session)
        devtools.call("Page.navigate", self.session, url=url)
        devtools.wait_event("Page.loadEventFired", self.session)
        self.evaluate("playground.ready.then(() => true)")
        self.strokes = 0

    def evaluate(self, expression):
        result = self.devtools.call("Runtime.evaluate", self.session, expression=expression,
                                    awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in result:
            raise Failure(f"the page threw on {expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def state(self):
        """The page's state once it has seen every stroke made so far and
        every answer to them has arrived."""
        return json.loads(self.evaluate(
            f"playground.settled({self.strokes}).then(() => JSON.stringify(playground.state))"))

    def centre(self, label):
        centre = self.evaluate(f"JSON.stringify(playground.keyCentre({json.dumps(label)}))")
        if centre in (None, "null"):
            raise Failure(f"no key labelled {label!r} on the page")
        point = json.loads(centre)
        return point["x"], point["y"]

    def mouse(self, kind, x, y, timestamp, buttons):
        self.devtools.call("Input.dispatchMouseEvent", self.session, type=kind, x=x, y=y,
                           button="left", buttons=buttons, clickCount=1, timestamp=timestamp)

    def click(self, label, timestamp):
        x, y = self.centre(label)
        self.mouse("mousePressed", x, y, timestamp, 1)
        self.mouse("mouseReleased", x, y, timestamp + 0.05, 0)
        self.strokes += 1

    def drag(self, word, timestamp, steps=8):
        """Straight strokes between the word's key centres, a point every
        10 ms of the events' own timestamps."""
        centres = [self.centre(c) for c in word]
        self.mouse("mousePressed", *centres[0], timestamp, 1)
        for (x0, y0), (x1, y1) in zip(centres, centres[1:]):
            for step in range(1, steps + 1):
                timestamp += 0.01
                t = step / steps
                self.mouse("mouseMoved", x0 + t * (x1 - x0), y0 + t * (y1 - y0), timestamp, 1)
        self.mouse("mouseReleased", *centres[-1], timestamp + 0.01, 0)
        self.strokes += 1


def expect(condition, message):
    if not condition:
        raise Failure(message)


def run(page):
    # Event timestamps in seconds, from an arbitrary origin, a step apart:
    # the page takes the touches' times from the events.
    clock = 1000.0
    for letter in "hello":
        clock += 0.2
        page.click(letter, clock)
    state = page.state()
    expect(state["error"] == "", f"the page shows an error: {state['error']}")
    expect(state["candidates"][:1] == ["hello"],
           f"typing hello at the key centres: suggestions {state['candidates']}")
    expect(state["composing"] == "hello", f"composing {state['composing']!r}")
    clock += 0.2
    page.click("space", clock)
    state = page.state()
    expect(state["field"] == "hello ", f"the space bar committed {state['field']!r}")
    expect(state["next_words"] and state["candidates"],
           f"next words after the space: {state['candidates']}")
    print(f"playground_browser: typed hello, then the space bar: field {state['field']!r}, "
          f"next words {state['candidates'][:3]}")
    page.drag("world", clock + 1)
    state = page.state()
    expect(state["candidates"][:1] == ["world"],
           f"a trace through w-o-r-l-d: suggestions {state['candidates']}")
    expect(state["field"] == "hello world", f"after the trace the field holds {state['field']!r}")
    print(f"playground_browser: a trace through w-o-r-l-d: suggestions {state['candidates'][:3]}")


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--engine", required=True)
    parser.add_argument("--models", required=True)
    args = parser.parse_args(argv)
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium is None:
        print("playground_browser: skipped: no chromium on the PATH "
              "(scripts/setup installs Debian's chromium)")
        return SKIPPED
    # The server writes its address line and, when it cannot start, why.
    server = subprocess.Popen(
        [sys.executable, SERVER, "--engine", args.engine, "--models", args.models,
         "--preset", "en-small", "--port", "0"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    devtools = None
    try:
        first = server.stdout.readline()
        if "http://127.0.0.1:" not in first:
            raise Failure(f"the server did not start: {first}{server.stderr.read()}")
        url = first.split()[1]
        with tempfile.TemporaryDirectory(prefix="playground_browser.") as profile:
            devtools = DevTools(chromium, profile)
            try:
                run(Page(devtools, url))
            finally:
                devtools.close()
    except Failure as e:
        print(f"playground_browser: FAILED: {e}")
        return 1
    finally:
        server.terminate()
        server.wait()
    print("playground_browser: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
