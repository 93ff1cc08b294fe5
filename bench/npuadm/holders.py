#!/usr/bin/python3
"""Starts N processes that each hold D descriptors open, a share of them on NPU nodes, and waits
until it is told to stop (SIGTERM/SIGINT, or standard input closing). Run inside `npusim run` so
that /dev/npu* exist. Prints "ready" once every holder has its descriptors.

    holders.py COUNT DESCRIPTORS NPU_SHARE  (e.g. 2000 100 0.1)
"""

import os
import signal
import sys


def main():
    count, per_process, share = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    npu_nodes = sorted(n for n in os.listdir("/dev") if n.startswith("npu"))
    with_npu = int(count * share)
    children = []
    for i in range(count):
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(r)
            fds = []
            if i < with_npu:
                fds.append(os.open("/dev/" + npu_nodes[i % len(npu_nodes)], os.O_RDWR))
            while len(fds) < per_process - 4:
                fds.append(os.open("/dev/null", os.O_RDONLY))
            os.write(w, b"x")
            os.close(w)
            signal.signal(signal.SIGTERM, signal.SIG_DFL)
            signal.pause()
            os._exit(0)
        os.close(w)
        os.read(r, 1)
        os.close(r)
        children.append(pid)
    print("ready", flush=True)

    def stop(*_):
        for pid in children:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for pid in children:
            try:
                os.waitpid(pid, 0)
            except ChildProcessError:
                pass  # already reaped by an earlier stop
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    sys.stdin.read()
    stop()


if __name__ == "__main__":
    main()
