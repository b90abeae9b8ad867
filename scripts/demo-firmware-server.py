#!/usr/bin/env python3
"""The demonstration's firmware server: Python's http.server on 127.0.0.1,
serving a folder, with the body of each answer paced so that a download's
progress can be watched on a local connection.

    demo-firmware-server.py PORT DIRECTORY [BYTES_PER_SECOND]
"""
import functools
import http.server
import sys
import time


class PacedHandler(http.server.SimpleHTTPRequestHandler):
    rate = 64 * 1024

    def copyfile(self, source, outputfile):
        chunk = 4096
        while True:
            data = source.read(chunk)
            if not data:
                break
            outputfile.write(data)
            outputfile.flush()
            time.sleep(chunk / self.rate)

    def log_message(self, format, *args):
        sys.stderr.write("demo server: " + format % args + "\n")


def main():
    port, directory = int(sys.argv[1]), sys.argv[2]
    if len(sys.argv) > 3:
        PacedHandler.rate = int(sys.argv[3])
    handler = functools.partial(PacedHandler, directory=directory)
    with http.server.ThreadingHTTPServer(("127.0.0.1", port), handler) as server:
        server.serve_forever()


if __name__ == "__main__":
    main()
