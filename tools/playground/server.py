#!/usr/bin/python3
"""The typing playground's web server (scripts/playground starts it).

    server.py --engine BUILD/tools/playground/playground_engine --models BUILD/models
              [--port N] [--preset NAME]

Serves one page on 127.0.0.1 only (port 0: one the system picks; the first
line printed names the address) and passes the page's taps, traces and
switches to playground_engine, the keyboard decoder's natives in a process
of their own (engine.h), one preset's model at a time.

What it accepts: requests whose Host is this address (a page of another
site reached through a name that resolves here is refused), posts whose
Origin is this page's, JSON bodies of at most MAX_BODY bytes whose fields are
numbers within bounds or names from fixed lists. The engine is started with
paths from the build folder and the preset table below, never from a
request, and sent lines this server formats from checked numbers. Nothing
is logged: not the requests, not what the decoder answers; typed words live
only in the engine's memory until the field is reset or the preset changes.
"""

import argparse
import json
import math
import os
import signal
import subprocess
import sys
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, HTTPServer

# name: (layout, language, region). Presets the build has not made are not
# offered.
PRESETS = {
    "en-small": ("qwerty-en", "en", "US"),
    "de-small": ("qwertz-de", "de", "DE"),
    "en-20k": ("qwerty-en", "en", "US"),
    "de-20k": ("qwertz-de", "de", "DE"),
    "en-50k": ("qwerty-en", "en", "US"),
}

PAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page")
# The page's files, the only paths served.
STATIC = {
    "/": ("index.html", "text/html; charset=utf-8"),
    "/playground.js": ("playground.js", "text/javascript; charset=utf-8"),
    "/playground.css": ("playground.css", "text/css; charset=utf-8"),
}

# A trace of 2,000 points (the engine's bound) as JSON is about 60 KB.
MAX_BODY = 128 * 1024
# The engine's answers: the layout is the longest, a few KB.
MAX_ANSWER = 1024 * 1024
MAX_COORDINATE = 100000.0
MAX_TIME_MS = 24.0 * 3600 * 1000
MAX_TRACE_POINTS = 2000
# A client that stops sending mid-request does not hold the server.
CLIENT_TIMEOUT_S = 10

SECURITY_HEADERS = {
    # Same-origin scripts, styles and requests only: the page loads nothing
    # from elsewhere.
    "Content-Security-Policy": "default-src 'none'; script-src 'self'; style-src 'self'; "
                               "connect-src 'self'; img-src 'self'; base-uri 'none'; "
                               "form-action 'none'; frame-ancestors 'none'",
    "X-Content-Type-Options": "nosniff",
    "Referrer-Policy": "no-referrer",
    "Cache-Control": "no-store",
}


class RequestError(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


class EngineError(Exception):
    pass


class Engine:
    """One playground_engine process for the chosen preset."""

    def __init__(self, engine_path, models):
        self.engine_path = engine_path
        self.models = models
        self.preset = None
        self.process = None

    def available(self):
        return [name for name, (layout, _, _) in PRESETS.items()
                if os.path.isfile(self.model_path(name))
                and os.path.isfile(self.layout_path(layout))]

    def model_path(self, preset):
        return os.path.join(self.models, preset, "packed", "model.fst")

    def layout_path(self, layout):
        return os.path.join(self.models, "layouts", layout + ".pb")

    def open(self, preset):
        if preset not in self.available():
            raise RequestError(HTTPStatus.BAD_REQUEST, "unknown preset")
        self.close()
        layout, language, region = PRESETS[preset]
        # A list, no shell: every argument is a path of the build folder or
        # a constant of the table.
        self.process = subprocess.Popen(
            [self.engine_path, "--model=" + self.model_path(preset),
             "--layout=" + self.layout_path(layout), "--language=" + language,
             "--region=" + region],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            close_fds=True)
        self.preset = preset
        ready = self._read()
        if not ready.get("ready"):
            self.close()
            raise EngineError("the decoder did not start")

    def close(self):
        if self.process is not None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.process.stdout.close()
        self.process = None
        self.preset = None

    def _read(self):
        line = self.process.stdout.readline(MAX_ANSWER)
        if not line.endswith(b"\n"):
            # Its own messages went nowhere (they may follow the typing):
            # running playground_engine by hand shows them.
            self.close()
            raise EngineError("the decoder stopped")
        return json.loads(line)

    def ask(self, command):
        if self.process is None:
            raise RequestError(HTTPStatus.CONFLICT, "no preset open")
        try:
            self.process.stdin.write(command.encode("ascii") + b"\n")
            self.process.stdin.flush()
        except OSError as e:
            self.close()
            raise EngineError("the decoder stopped") from e
        return self._read()


def number(body, key, low, high):
    value = body.get(key)
    # bool is an int to Python, not a number to the page.
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise RequestError(HTTPStatus.BAD_REQUEST, f"{key} must be a number")
    try:
        value = float(value)
    except OverflowError:
        raise RequestError(HTTPStatus.BAD_REQUEST, f"{key} is out of bounds") from None
    if not math.isfinite(value) or value < low or value > high:
        raise RequestError(HTTPStatus.BAD_REQUEST, f"{key} is out of bounds")
    return value


def point_fields(x, y, t):
    return f"{x:.2f} {y:.2f} {t:.1f}"


def engine_command(command, body):
    """The engine's command line for a checked request body."""
    if command in ("layout", "reset"):
        return command
    if command == "spatial":
        model = body.get("model")
        if model not in ("bikey", "neural"):
            raise RequestError(HTTPStatus.BAD_REQUEST, "model must be bikey or neural")
        return "spatial " + model
    if command == "tap":
        return "tap " + point_fields(number(body, "x", -MAX_COORDINATE, MAX_COORDINATE),
                                     number(body, "y", -MAX_COORDINATE, MAX_COORDINATE),
                                     number(body, "t", 0, MAX_TIME_MS)) + \
            f" {number(body, 'noise', 0, 1):.3f}"
    if command == "gesture":
        points = body.get("points")
        if not isinstance(points, list) or not 2 <= len(points) <= MAX_TRACE_POINTS:
            raise RequestError(HTTPStatus.BAD_REQUEST,
                               f"points must hold 2 to {MAX_TRACE_POINTS} points")
        fields = []
        last_t = 0.0
        for point in points:
            if not isinstance(point, list) or len(point) != 3:
                raise RequestError(HTTPStatus.BAD_REQUEST, "a point is [x, y, t]")
            x, y, t = (number({"v": v}, "v", low, high) for v, low, high in
                       zip(point, (-MAX_COORDINATE, -MAX_COORDINATE, 0),
                           (MAX_COORDINATE, MAX_COORDINATE, MAX_TIME_MS)))
            # Times go forward, as the engine requires.
            last_t = max(last_t, round(t, 1))
            fields.append(point_fields(x, y, last_t))
        return f"gesture {len(points)} " + " ".join(fields)
    raise RequestError(HTTPStatus.NOT_FOUND, "unknown request")


class Handler(BaseHTTPRequestHandler):
    server_version = "playground"
    sys_version = ""
    timeout = CLIENT_TIMEOUT_S

    # Typed text must not reach a log: none is written at all.
    def log_message(self, format, *args):  # noqa: A002
        pass

    def send_json(self, status, payload):
        data = payload if isinstance(payload, bytes) else json.dumps(payload).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for name, value in SECURITY_HEADERS.items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def refuse(self, status, message):
        self.close_connection = True
        self.send_json(status, {"ok": False, "error": message})

    def check_host(self):
        if self.headers.get("Host") not in self.server.allowed_hosts:
            raise RequestError(HTTPStatus.FORBIDDEN, "wrong host")
        # Browsers say where a request comes from; only this page may call.
        site = self.headers.get("Sec-Fetch-Site")
        if site is not None and site not in ("same-origin", "none"):
            raise RequestError(HTTPStatus.FORBIDDEN, "not from this page")

    def do_GET(self):  # noqa: N802
        try:
            self.check_host()
            if self.path == "/api/presets":
                engine = self.server.engine
                self.send_json(HTTPStatus.OK, {"ok": True, "presets": engine.available(),
                                               "current": engine.preset})
                return
            if self.path not in STATIC:
                raise RequestError(HTTPStatus.NOT_FOUND, "not found")
            name, content_type = STATIC[self.path]
            with open(os.path.join(PAGE_DIR, name), "rb") as f:
                data = f.read()
            self.send_response(HTTPStatus.OK)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            for header, value in SECURITY_HEADERS.items():
                self.send_header(header, value)
            self.end_headers()
            self.wfile.write(data)
        except RequestError as e:
            self.refuse(e.status, str(e))

    def do_POST(self):  # noqa: N802
        try:
            self.check_host()
            if self.headers.get("Origin") not in self.server.allowed_origins:
                raise RequestError(HTTPStatus.FORBIDDEN, "not from this page")
            if self.headers.get("Content-Type", "").split(";")[0].strip() != "application/json":
                raise RequestError(HTTPStatus.UNSUPPORTED_MEDIA_TYPE, "JSON only")
            if "Transfer-Encoding" in self.headers:
                raise RequestError(HTTPStatus.LENGTH_REQUIRED, "a length is required")
            try:
                length = int(self.headers.get("Content-Length", ""))
            except ValueError:
                raise RequestError(HTTPStatus.LENGTH_REQUIRED, "a length is required") from None
            if length < 0 or length > MAX_BODY:
                raise RequestError(HTTPStatus.REQUEST_ENTITY_TOO_LARGE, "request too large")
            raw = self.rfile.read(length)
            try:
                body = json.loads(raw)
            except (ValueError, UnicodeDecodeError, RecursionError):
                raise RequestError(HTTPStatus.BAD_REQUEST, "the body is not JSON") from None
            if not isinstance(body, dict):
                raise RequestError(HTTPStatus.BAD_REQUEST, "the body is not a JSON object")
            if not self.path.startswith("/api/"):
                raise RequestError(HTTPStatus.NOT_FOUND, "not found")
            command = self.path[len("/api/"):]
            engine = self.server.engine
            if command == "open":
                preset = body.get("preset")
                if not isinstance(preset, str):
                    raise RequestError(HTTPStatus.BAD_REQUEST, "preset must be a name")
                engine.open(preset)
                answer = engine.ask("layout")
                answer["preset"] = preset
            else:
                answer = engine.ask(engine_command(command, body))
            self.send_json(HTTPStatus.OK if answer.get("ok") else HTTPStatus.BAD_REQUEST, answer)
        except RequestError as e:
            self.refuse(e.status, str(e))
        except EngineError as e:
            self.refuse(HTTPStatus.BAD_GATEWAY, str(e))


class PlaygroundServer(HTTPServer):
    # One request at a time: the engine answers commands in order.
    def __init__(self, port, engine):
        super().__init__(("127.0.0.1", port), Handler)
        self.engine = engine
        port = self.server_address[1]
        self.allowed_hosts = {f"127.0.0.1:{port}", f"localhost:{port}"}
        self.allowed_origins = {"http://" + host for host in self.allowed_hosts}

    def handle_error(self, request, client_address):
        # The standard handler prints the traceback, whose values may hold
        # what was typed: only the kind of failure is said.
        print(f"playground: a request failed ({sys.exc_info()[0].__name__})", file=sys.stderr)


def main(argv):
    parser = argparse.ArgumentParser(description="The typing playground's web server.")
    parser.add_argument("--engine", required=True, help="the playground_engine program")
    parser.add_argument("--models", required=True, help="the build's models folder")
    parser.add_argument("--port", type=int, default=0, help="0: a free port")
    parser.add_argument("--preset", default=None, help="the preset opened first")
    args = parser.parse_args(argv)
    engine = Engine(os.path.abspath(args.engine), os.path.abspath(args.models))
    presets = engine.available()
    if not presets:
        print(f"playground: no preset's packed model under {args.models}", file=sys.stderr)
        return 1
    first = args.preset or presets[0]
    if first not in presets:
        print(f"playground: preset {first} is not built (built: {', '.join(presets)})",
              file=sys.stderr)
        return 1
    try:
        engine.open(first)
    except (RequestError, EngineError) as e:
        print(f"playground: {e}", file=sys.stderr)
        return 1
    server = PlaygroundServer(args.port, engine)
    # Stopped by a signal as by Ctrl-C: the decoder process is ended too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(f"playground: http://127.0.0.1:{server.server_address[1]}/ "
          f"(presets: {', '.join(presets)}; Ctrl-C stops)", flush=True)
    try:
        server.serve_forever()
    except (KeyboardInterrupt, SystemExit):
        pass
    finally:
        server.server_close()
        engine.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
