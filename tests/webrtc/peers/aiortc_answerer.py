#!/usr/bin/python3
"""Independent WebRTC answerer for the interoperability test.

Signalling is one JSON object per line: the offer (with the offerer's
candidates) arrives on standard input; the answer, every data channel seen
(label, ordered, maxRetransmits) and every message received (hex) go to
standard output. Each channel sends one message back once it is open.
"""
import asyncio
import json
import sys

from aiortc import RTCPeerConnection, RTCSessionDescription


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


async def main():
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)

    pc = RTCPeerConnection()
    done = asyncio.Event()

    @pc.on("datachannel")
    def on_datachannel(channel):
        emit({"type": "channel", "label": channel.label, "ordered": channel.ordered,
              "maxRetransmits": channel.maxRetransmits})

        @channel.on("message")
        def on_message(message):
            data = message.encode() if isinstance(message, str) else message
            emit({"type": "message", "label": channel.label, "hex": data.hex()})

        def greet():
            channel.send(("from aiortc on " + channel.label).encode())
            channel.send("text from aiortc on " + channel.label)  # a text message

        if channel.readyState == "open":
            greet()
        else:
            channel.on("open", greet)

    while not done.is_set():
        line = await reader.readline()
        if not line:
            break
        msg = json.loads(line)
        if msg["type"] == "offer":
            sdp = msg["sdp"]
            extra = "".join("a=%s\r\n" % c for c in msg.get("candidates", []))
            extra += "a=end-of-candidates\r\n"
            # Candidates belong to the one application section.
            sdp = sdp.rstrip("\r\n") + "\r\n" + extra
            await pc.setRemoteDescription(RTCSessionDescription(sdp=sdp, type="offer"))
            await pc.setLocalDescription(await pc.createAnswer())
            emit({"type": "answer", "sdp": pc.localDescription.sdp})
        elif msg["type"] == "bye":
            done.set()
    await pc.close()


asyncio.run(main())
