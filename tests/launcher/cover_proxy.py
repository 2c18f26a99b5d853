#!/usr/bin/env python3
"""A test-only HTTPS source behind a CONNECT proxy on 127.0.0.1.

curl reaches it through https_proxy; every CONNECT is answered, the tunnel is
served with TLS under the test's own CA, and each GET of /<name> answers from
the content folder: <name>.status (default 200), <name>.body, <name>.chunked
(a 64 MiB chunked body), <name>.hold (answer only once the file is gone).
Each request path is appended to the log file.
"""
import os
import socket
import ssl
import sys
import threading
import time


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
        if len(data) > 65536:
            return None
    return data.split(b"\r\n\r\n", 1)[0].decode("latin-1")


def serve(raw, ctx, content, log_path):
    try:
        head = read_head(raw)
        if not head or not head.startswith("CONNECT "):
            raw.close()
            return
        raw.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        tls = ctx.wrap_socket(raw, server_side=True)
        head = read_head(tls)
        if not head:
            tls.close()
            return
        path = head.split("\r\n", 1)[0].split(" ")[1]
        with open(log_path, "a") as log:
            log.write(path + "\n")
        name = os.path.join(content, os.path.basename(path))
        while os.path.exists(name + ".hold"):
            time.sleep(0.02)
        status = 200
        if os.path.exists(name + ".status"):
            status = int(open(name + ".status").read().strip())
        elif not os.path.exists(name + ".body") and not os.path.exists(name + ".chunked"):
            status = 404
        if os.path.exists(name + ".chunked"):
            tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nTransfer-Encoding: chunked\r\n\r\n")
            piece = b"\xff" * 65536
            line = (b"%x\r\n" % len(piece)) + piece + b"\r\n"
            for _ in range(1024):  # 64 MiB
                tls.sendall(line)
            tls.sendall(b"0\r\n\r\n")
        else:
            body = b""
            if os.path.exists(name + ".body"):
                body = open(name + ".body", "rb").read()
            tls.sendall(b"HTTP/1.1 %d X\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (status, len(body)) + body)
        tls.close()
    except (OSError, ssl.SSLError, ValueError, IndexError):
        try:
            raw.close()
        except OSError:
            pass


def main():
    cert, key, content, port_file, log_path = sys.argv[1:6]
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    sys.stderr.write("cover proxy ready\n")
    sys.stderr.flush()
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, ctx, content, log_path), daemon=True).start()


if __name__ == "__main__":
    main()
