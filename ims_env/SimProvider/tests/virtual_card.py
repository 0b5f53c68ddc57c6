#!/usr/bin/env python3
"""A card in the virtual reader of the PC/SC daemon's vpcd driver: it
answers the reader's ATR request and refuses every command, which is all a
provider that never sends a command can meet. Messages both ways are a
2-byte big-endian length and the bytes; one-byte messages are reader
controls (4 asks for the ATR). Says "inserted" once the reader has it."""
import socket
import struct
import sys

ATR = bytes.fromhex("3B021450")  # T=0, two historical bytes
GET_ATR = 4


def receive(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data


def send(sock, payload):
    sock.sendall(struct.pack(">H", len(payload)) + payload)


def main(port):
    sock = socket.create_connection(("127.0.0.1", port))
    print("inserted", flush=True)
    while True:
        (length,) = struct.unpack(">H", receive(sock, 2))
        message = receive(sock, length)
        if length == 1:
            if message[0] == GET_ATR:
                send(sock, ATR)
        else:
            send(sock, b"\x6d\x00")  # instruction not supported


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 35963)
