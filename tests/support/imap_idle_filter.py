#!/usr/bin/env python3
"""An IMAP proxy on loopback that hides the server's new-mail notices during IDLE, or goes silent.

The client speaks implicit TLS to the proxy, which uses the loopback mail server's own certificate;
the proxy speaks implicit TLS to the mail server. Every line passes unchanged, except untagged
EXISTS and RECENT responses that arrive while the client idles: the client never learns of new mail
through IDLE. Prints "listening PORT" once it accepts connections, and "hidden LINE" for every
notice it drops.

With --stall-after-idle the notices pass, but the first connection's server falls silent once the
client ends an IDLE that the server had confirmed: nothing more reaches that client, as from a
server that hangs in the middle of the session. Later connections pass everything. Prints "stalled"
when it happens.

    imap_idle_filter.py --tls-dir DIR --upstream HOST:PORT [--stall-after-idle]
"""
import argparse
import asyncio
import re
import ssl
import sys

NOTICE = re.compile(rb"^\* \d+ (EXISTS|RECENT)\r?\n$", re.IGNORECASE)
LINE_LIMIT = 64 * 1024 * 1024


def say(text):
    print(text, flush=True)


async def serve(client_reader, client_writer, upstream_host, upstream_port, upstream_tls, stall):
    try:
        server_reader, server_writer = await asyncio.open_connection(
            upstream_host, upstream_port, ssl=upstream_tls, limit=LINE_LIMIT)
    except OSError:
        client_writer.close()
        return
    state = {"asked": False, "idling": False, "stalled": False}

    async def from_client():
        while line := await client_reader.readline():
            words = line.strip().split(b" ")
            if len(words) == 2 and words[1].upper() == b"IDLE":
                state["asked"] = True
            elif line.strip().upper() == b"DONE":
                if state["idling"] and stall["armed"]:
                    stall["armed"], state["stalled"] = False, True
                    say("stalled")
                state["idling"] = False
            server_writer.write(line)
            await server_writer.drain()
        server_writer.close()

    async def from_server():
        while line := await server_reader.readline():
            if state["asked"] and line.startswith(b"+"):
                state["asked"], state["idling"] = False, True
            elif state["idling"] and NOTICE.match(line) and not stall["on"]:
                say("hidden " + line.decode("ascii", "replace").strip())
                continue
            if state["stalled"]:
                continue
            client_writer.write(line)
            await client_writer.drain()
        client_writer.close()

    await asyncio.gather(from_client(), from_server(), return_exceptions=True)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls-dir", required=True, help="the loopback mail server's tls folder")
    parser.add_argument("--upstream", required=True, help="HOST:PORT of the mail server's IMAPS port")
    parser.add_argument("--stall-after-idle", action="store_true", help="fall silent after the first IDLE")
    arguments = parser.parse_args()
    stall = {"on": arguments.stall_after_idle, "armed": arguments.stall_after_idle}
    host, port = arguments.upstream.rsplit(":", 1)

    own_tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    own_tls.load_cert_chain(f"{arguments.tls_dir}/server.crt", f"{arguments.tls_dir}/server.key")
    upstream_tls = ssl.create_default_context(cafile=f"{arguments.tls_dir}/ca.crt")

    server = await asyncio.start_server(
        lambda r, w: serve(r, w, host, int(port), upstream_tls, stall),
        "127.0.0.1", 0, ssl=own_tls, limit=LINE_LIMIT)
    say(f"listening {server.sockets[0].getsockname()[1]}")
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
