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
when it happens. --stall-on WORDS does the same at the first client command holding WORDS (which
never reaches the server).

With --show-commands it prints "command VERB" for every command a client sends ("UID MOVE").

    imap_idle_filter.py --tls-dir DIR --upstream HOST:PORT [--stall-after-idle | --stall-on WORDS]
                        [--show-commands]
"""
import argparse
import asyncio
import re
import ssl
import sys

NOTICE = re.compile(rb"^\* \d+ (EXISTS|RECENT)\r?\n$", re.IGNORECASE)
COMMAND = re.compile(rb"^[A-Za-z0-9]+ ((?:UID )?[A-Z]+)[ \r\n]")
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
            if stall["show_commands"] and (command := COMMAND.match(line)):
                say("command " + command.group(1).decode("ascii"))
            if stall["on_command"] and stall["armed"] and stall["on_command"] in line.upper():
                stall["armed"], state["stalled"] = False, True
                say("stalled")
            if state["stalled"]:
                continue
            words = line.strip().split(b" ")
            if len(words) == 2 and words[1].upper() == b"IDLE":
                state["asked"] = True
            elif line.strip().upper() == b"DONE":
                if state["idling"] and stall["after_idle"] and stall["armed"]:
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
            elif state["idling"] and NOTICE.match(line) and stall["hide_notices"]:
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
    parser.add_argument("--stall-on", help="fall silent at the first command holding these words")
    parser.add_argument("--show-commands", action="store_true", help="print every command's verb")
    arguments = parser.parse_args()
    on_command = arguments.stall_on.upper().encode("ascii") if arguments.stall_on else None
    stalls = arguments.stall_after_idle or on_command is not None
    stall = {"after_idle": arguments.stall_after_idle, "on_command": on_command, "armed": stalls,
             "hide_notices": not stalls, "show_commands": arguments.show_commands}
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
