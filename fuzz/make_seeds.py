#!/usr/bin/env python3
"""Writes the seed corpora from the same vectors the unit tests use.

Sealed frames are sealed under the fuzz targets' fixed key (32 bytes of 0x5a)
so that mutations start from frames that open. Needs the "cryptography"
package; the generated files are committed, so CI does not run this.
"""
import os
import struct
import zlib
import hmac
import hashlib

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

HERE = os.path.dirname(os.path.abspath(__file__))
KEY = b"\x5a" * 32


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def header(ftype, seq, ts, length, flags):
    return struct.pack(">BIIIB4x", ftype, seq, ts, length, flags)


def sealed_frame(ftype, seq, plain, bound, flags=0):
    h = header(ftype, seq, 0, len(plain) + 28, flags | 2)
    iv = struct.pack(">I", seq) + bytes(range(8))
    sealed = AESGCM(KEY).encrypt(iv, plain, h if bound else None)
    return h + iv + sealed


mouse = struct.pack(">ffBB", 0.5, 0.25, 1, 0)
key = struct.pack(">IBB", 0x01000001, 0, 3)
write("frame_open", "input_mouse", sealed_frame(16, 1, b"\x00" + mouse, True))
write("frame_open", "input_key", sealed_frame(16, 2, b"\x01" + key, True))
write("frame_open", "chat", sealed_frame(9, 3, b'{"type":"CHAT","text":"hi"}', True))
write("frame_open", "annotation_clear_empty", sealed_frame(11, 4, b"", True))
write("frame_open", "picture", sealed_frame(0, 5, b"\xff\xd8jpeg\xff\xd9", False, 1))
write("frame_open", "audio_plain", header(12, 6, 0, 3, 0) + b"opu")
write("frame_open", "header_only", header(32, 0, 0, 0, 0))
write("frame_open", "short", header(1, 0, 0, 100, 0) + b"x" * 99)

write("input_record", "key", key)
write("input_record", "mouse", mouse)
write("input_record", "kind_mouse", b"\x00" + mouse)
write("input_record", "kind_key", b"\x01" + key)
write("input_record", "wheel", struct.pack(">ffBB", 0.0, -1.0, 0, 3))


def tunnel(conn, flags, payload, reserved=0):
    return struct.pack(">BIHBI", 0x10, conn, reserved, flags, len(payload)) + payload


write("tunnel_frame", "open", tunnel(7, 1, b"localhost\x003389"))
write("tunnel_frame", "data", tunnel(2, 2, b"GET / HTTP/1.0\r\n\r\n"))
write("tunnel_frame", "close", tunnel(1, 4, b""))
write("tunnel_frame", "error", tunnel(3, 8, "refusé".encode()))
write("tunnel_frame", "reserved", tunnel(9, 2, b"\xab", 0xABCD))


def stun_request(txid, user, password):
    m = bytearray(struct.pack(">HHI", 1, 0, 0x2112A442) + txid)

    def set_length(n):
        m[2:4] = struct.pack(">H", n)

    if user:
        u = user.encode()
        m += struct.pack(">HH", 6, len(u)) + u + b"\0" * ((4 - len(u) % 4) % 4)
        set_length(len(m) - 20)
    if password:
        set_length(len(m) - 20 + 24)
        m += struct.pack(">HH", 8, 20) + hmac.new(password.encode(), bytes(m), hashlib.sha1).digest()
    set_length(len(m) - 20 + 8)
    m += struct.pack(">HHI", 0x8028, 4, (zlib.crc32(bytes(m)) ^ 0x5354554E) & 0xFFFFFFFF)
    return bytes(m)


RFC_TX = bytes.fromhex("b7e7a701bc34d686fa87dfae")
write("stun_message", "rfc5769_request", bytes.fromhex(
    "000100582112a442b7e7a701bc34d686fa87dfae802200105354554e20746573742063"
    "6c69656e74002400046e0001ff80290008932ff9b151263b36000600096576746a3a68"
    "367659202020000800149aeaa70cbfd8cb56781ef2b5b2d3f249c1b571a280280004e57a3bcf"))
write("stun_message", "rfc5769_ipv4_response", bytes.fromhex(
    "0101003c2112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f72"
    "20002000080001a147e112a643000800142b91f599fd9e90c38c7489f92af9ba53f06b"
    "e7d780280004c07d4c96"))
write("stun_message", "rfc5769_ipv6_response", bytes.fromhex(
    "010100482112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f72"
    "20002000140002a1470113a9faa5d3f179bc25f4b5bed2b9d900080014a382954e4be6"
    "7bf11784c97c8292c275bfe3ed4180280004c8fb0b4c"))
write("stun_message", "request_plain", stun_request(RFC_TX, "", ""))
write("stun_message", "request_credentials", stun_request(RFC_TX, "evtj:h6vY", "VOkJxbRl1RmTxUk/WvJxBt"))
