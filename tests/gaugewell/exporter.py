"""Helpers for gaugewell's end-to-end tests: start the exporter inside a simulated host, scrape
it, read its log and parse what it serves with a real OpenMetrics parser."""

import contextlib
import os
import re
import socket
import subprocess

from prometheus_client.openmetrics.parser import text_string_to_metric_families

import simhost

CONTENT_TYPE = "application/openmetrics-text;version=1.0.0;charset=utf-8"
LOG_LINE = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (ERROR| WARN| INFO|DEBUG|TRACE) (\S+): (.*)")


def gaugewell():
    return simhost.binary("gaugewell")


def env(log=None):
    """The environment of the exporter, with GAUGEWELL_LOG set to `log` or unset."""
    result = {k: v for k, v in os.environ.items() if k != "GAUGEWELL_LOG"}
    if log is not None:
        result["GAUGEWELL_LOG"] = log
    return result


@contextlib.contextmanager
def running(host, *args, log=None, live=False, port=None):
    """gaugewell on 127.0.0.1:<free port> inside `host`; yields (process, port) once it listens."""
    port = port or simhost.free_port()
    command = [gaugewell(), "--listen-address", f"127.0.0.1:{port}", *args]
    with host.start(command, live=live, env=env(log)) as proc:
        simhost.wait_for_port(port, proc)
        yield proc, port


def log_events(text):
    """(level, target, message) of every line; fails on a line that is not a log line."""
    events = []
    for line in text.splitlines():
        match = LOG_LINE.fullmatch(line)
        if not match:
            raise AssertionError(f"not a log line: {line!r}")
        events.append((match.group(1).strip(), match.group(2), match.group(3)))
    return events


def parse(body):
    """{metric name: {frozenset of label items: value}} of an OpenMetrics text, by the reference
    parser (which also insists on "# EOF" and well-formed escapes)."""
    metrics = {}
    for family in text_string_to_metric_families(body):
        samples = metrics.setdefault(family.name, {})
        for sample in family.samples:
            samples[frozenset(sample.labels.items())] = sample.value
    return metrics


def curl(port, *args, path="/metrics"):
    """curl's exit status, response head and body (bytes) for one request."""
    done = subprocess.run(["curl", "-sS", "--max-time", "10", "-D", "/dev/stderr", "-o", "-", *args,
                           f"http://127.0.0.1:{port}{path}"], capture_output=True)
    return done.returncode, done.stderr.decode(), done.stdout


def read_http1_responses(sock):
    """Reads HTTP/1.1 responses from `sock` until the server closes it. Returns the bodies; fails
    if the stream ends inside a response."""
    data = bytearray()
    try:
        while chunk := sock.recv(1 << 16):
            data += chunk
    except ConnectionResetError:
        pass  # what arrived before the reset is still checked below
    bodies = []
    while data:
        head_end = data.find(b"\r\n\r\n")
        if head_end < 0:
            raise AssertionError(f"stream ends inside a response head: {data[:200]!r}")
        head = data[:head_end].decode()
        length = int(re.search(r"(?im)^content-length: *(\d+)\r?$", head).group(1))
        body = data[head_end + 4:head_end + 4 + length]
        if len(body) != length:
            raise AssertionError(f"stream ends {length - len(body)} bytes short of a body")
        bodies.append(body.decode())
        del data[:head_end + 4 + length]
    return bodies


def connect(port):
    return socket.create_connection(("127.0.0.1", port))
