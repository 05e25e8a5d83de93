#!/usr/bin/python3
"""The playground's server without a browser: what it refuses (other hosts
and origins, other media types, oversized or malformed bodies, numbers out of
bounds, unknown presets and paths), what it serves, a word typed and a trace
drawn through it to a real engine over en-small, and that its output never
shows what was typed.

    server_test.py --engine BUILD/tools/playground/playground_engine --models BUILD/models
"""

import argparse
import http.client
import json
import os
import subprocess
import sys
import unittest

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "server.py")
ARGS = None


class ServerTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.server = subprocess.Popen(
            [sys.executable, SERVER, "--engine", ARGS.engine, "--models", ARGS.models,
             "--preset", "en-small", "--port", "0"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        first = cls.server.stdout.readline()
        if "http://127.0.0.1:" not in first:
            cls.server.kill()
            raise RuntimeError(f"the server did not start: {first}{cls.server.stderr.read()}")
        cls.port = int(first.split()[1].rstrip("/").rsplit(":", 1)[1])
        cls.host = f"127.0.0.1:{cls.port}"
        cls.origin = f"http://{cls.host}"

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        out, err = cls.server.communicate()
        # Only the address line: no request, no typed word, no answer.
        if out.strip().count("\n") != 0 or err.strip():
            raise AssertionError(f"the server wrote more than its address:\n{out}\n{err}")

    def request(self, method, path, body=None, headers=None, host=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            if host is not False:
                connection.putheader("Host", host or self.host)
            for name, value in (headers or {}).items():
                connection.putheader(name, value)
            data = body.encode("utf-8") if isinstance(body, str) else body
            if data is not None and "Content-Length" not in (headers or {}):
                connection.putheader("Content-Length", str(len(data)))
            connection.endheaders()
            if data is not None:
                connection.send(data)
            response = connection.getresponse()
            payload = response.read()
            return response.status, dict(response.getheaders()), payload
        finally:
            connection.close()

    def post(self, command, body, headers=None):
        sent = {"Origin": self.origin, "Content-Type": "application/json"}
        sent.update(headers or {})
        status, _, payload = self.request(
            "POST", "/api/" + command, body if isinstance(body, str) else json.dumps(body), sent)
        return status, json.loads(payload)

    def test_serves_the_page_and_nothing_else(self):
        cases = [
            ("/", 200, "text/html"),
            ("/playground.js", 200, "text/javascript"),
            ("/playground.css", 200, "text/css"),
            ("/api/presets", 200, "application/json"),
            ("/index.html", 404, None),
            ("/../server.py", 404, None),
            ("/page/playground.js", 404, None),
            ("//etc/passwd", 404, None),
            ("/playground.js?x=1", 404, None),
        ]
        for path, expected, content_type in cases:
            with self.subTest(path):
                status, headers, _ = self.request("GET", path)
                self.assertEqual(status, expected)
                self.assertIn("default-src 'none'", headers["Content-Security-Policy"])
                if content_type:
                    self.assertTrue(headers["Content-Type"].startswith(content_type))
        _, _, page = self.request("GET", "/")
        # Nothing from elsewhere: every reference is a path of this server.
        self.assertNotIn(b"http:", page.replace(b"http://www.w3.org", b""))
        self.assertNotIn(b"https:", page)

    def test_refuses_requests_from_elsewhere(self):
        tap = json.dumps({"x": 10, "y": 10, "t": 0, "noise": 0})
        json_type = {"Content-Type": "application/json"}
        cases = [
            ("GET", "/", None, {}, "evil.example", 403),
            ("GET", "/", None, {}, f"localhost:{self.port}", 200),
            ("GET", "/", None, {}, "127.0.0.1", 403),
            ("GET", "/", None, {}, False, 403),
            ("GET", "/api/presets", None, {"Sec-Fetch-Site": "cross-site"}, None, 403),
            ("GET", "/api/presets", None, {"Sec-Fetch-Site": "same-site"}, None, 403),
            ("POST", "/api/tap", tap, json_type, None, 403),  # no Origin
            ("POST", "/api/tap", tap, dict(json_type, Origin="http://evil.example"), None, 403),
            ("POST", "/api/tap", tap, dict(json_type, Origin="null"), None, 403),
            ("POST", "/api/tap", tap,
             dict(json_type, Origin=f"http://127.0.0.1:{self.port + 1}"), None, 403),
            ("POST", "/api/tap", tap, dict(json_type, Origin=f"https://127.0.0.1:{self.port}"),
             None, 403),
            ("POST", "/api/tap", tap, {"Origin": self.origin, "Content-Type": "text/plain"},
             None, 415),
            ("POST", "/api/tap", tap,
             {"Origin": self.origin, "Content-Type": "application/x-www-form-urlencoded"},
             None, 415),
            ("POST", "/api/tap", "", dict(json_type, Origin=self.origin,
                                          **{"Content-Length": "200000"}), None, 413),
            ("POST", "/api/tap", "", dict(json_type, Origin=self.origin,
                                          **{"Content-Length": "-1"}), None, 413),
            ("POST", "/api/tap", "", dict(json_type, Origin=self.origin,
                                          **{"Content-Length": "many"}), None, 411),
        ]
        for method, path, body, headers, host, expected in cases:
            with self.subTest(f"{method} {path} {headers} host={host}"):
                status, _, _ = self.request(method, path, body, headers, host)
                self.assertEqual(status, expected)

    def test_refuses_bodies_that_are_not_commands(self):
        cases = [
            ("tap", "not json", 400),
            ("tap", "[1, 2]", 400),
            ("tap", "[" * 100000 + "]" * 100000, 413),
            ("tap", "[" * 20000 + "]" * 20000, 400),
            ("tap", {"x": 10, "y": 10, "t": 0}, 400),
            ("tap", {"x": "10", "y": 10, "t": 0, "noise": 0}, 400),
            ("tap", {"x": True, "y": 10, "t": 0, "noise": 0}, 400),
            ("tap", '{"x": NaN, "y": 10, "t": 0, "noise": 0}', 400),
            ("tap", '{"x": Infinity, "y": 10, "t": 0, "noise": 0}', 400),
            ("tap", '{"x": 1' + "0" * 400 + ', "y": 10, "t": 0, "noise": 0}', 400),
            ("tap", {"x": 1e6, "y": 10, "t": 0, "noise": 0}, 400),
            ("tap", {"x": 10, "y": 10, "t": -1, "noise": 0}, 400),
            ("tap", {"x": 10, "y": 10, "t": 0, "noise": 2}, 400),
            ("gesture", {"points": [[1, 1, 0]]}, 400),
            ("gesture", {"points": [[1, 1, 0]] * 2001}, 400),
            ("gesture", {"points": [[1, 1, 0], [2, 2]]}, 400),
            ("gesture", {"points": [[1, 1, 0], {"x": 2}]}, 400),
            ("gesture", {"points": "1 1 0 2 2 0"}, 400),
            ("spatial", {"model": "other"}, 400),
            ("spatial", {"model": ["neural"]}, 400),
            ("open", {"preset": "../../etc"}, 400),
            ("open", {"preset": "en-tiny"}, 400),
            ("open", {"preset": None}, 400),
            ("type", {"text": "hello"}, 404),
            ("../open", {"preset": "en-small"}, 404),
        ]
        for command, body, expected in cases:
            with self.subTest(f"{command} {str(body)[:60]}"):
                status, answer = self.post(command, body)
                self.assertEqual(status, expected, answer)
                self.assertFalse(answer["ok"])
                self.assertTrue(answer["error"])

    def test_types_and_traces_words_through_the_engine(self):
        status, layout = self.post("layout", {})
        self.assertEqual(status, 200)
        centres = {key["label"]: (key["x"], key["y"]) for key in layout["keys"]}
        self.post("reset", {})
        for t, letter in enumerate("hello"):
            x, y = centres[letter]
            status, answer = self.post("tap", {"x": x, "y": y, "t": 200 * t, "noise": 0})
            self.assertEqual(status, 200, answer)
        self.assertEqual(answer["candidates"][0], "hello")
        self.assertEqual(answer["hit"]["code"], ord("o"))
        self.assertGreaterEqual(answer["cpu_ms"], 0)
        space = next(key for key in layout["keys"] if key["code"] == 32)
        status, answer = self.post("tap", {"x": space["x"], "y": space["y"], "t": 1200,
                                           "noise": 0})
        self.assertEqual(answer["field"], "hello ")
        self.assertTrue(answer["next_words"])
        points = []
        for i, letter in enumerate("world"):
            x, y = centres[letter]
            if points:
                x0, y0, _ = points[-1]
                points += [[x0 + s / 8 * (x - x0), y0 + s / 8 * (y - y0), 0] for s in range(1, 8)]
            points.append([x, y, 0])
        for i, point in enumerate(points):
            point[2] = 2000 + 10 * i
        status, answer = self.post("gesture", {"points": points})
        self.assertEqual(status, 200, answer)
        self.assertEqual(answer["candidates"][0], "world")
        status, answer = self.post("spatial", {"model": "neural"})
        self.assertEqual((status, answer["spatial"], answer["field"]), (200, "neural", ""))
        self.post("spatial", {"model": "bikey"})

    def test_switching_presets_restarts_the_engine(self):
        status, presets = self.request("GET", "/api/presets")[0], json.loads(
            self.request("GET", "/api/presets")[2])
        self.assertEqual(status, 200)
        self.assertIn("en-small", presets["presets"])
        status, answer = self.post("open", {"preset": "en-small"})
        self.assertEqual((status, answer["preset"]), (200, "en-small"))
        self.assertTrue(answer["keys"])
        status, answer = self.post("reset", {})
        self.assertEqual((status, answer["field"]), (200, ""))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--engine", required=True)
    parser.add_argument("--models", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
