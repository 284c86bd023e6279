"""Answerer for the interop test: an independent WebRTC stack on loopback.

Reads an SDP offer on stdin (ended by a line "."), prints "ANSWER", the answer and ".",
sends a tone on the first receive-only section of the offer, decodes what arrives on the
send-only section and prints "RESULT <dominant frequency> <samples>" before it exits.
"""

import asyncio
import fractions
import sys

import aioice.ice
import numpy as np
from av import AudioFrame

import aiortc.codecs.opus as opus
from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.mediastreams import MediaStreamTrack

TONE_HZ = 660
LISTEN_SECONDS = 3.0

# Host candidates on loopback only, so nothing leaves the machine.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]


def decode_any_duration(self, encoded_frame):
    # The stock decoder assumes 20 ms packets; the offerer sends 10 ms ones.
    pcm = opus.ffi.new("int16_t[]", 5760 * 2)
    n = opus.lib.opus_decode(
        self.decoder, encoded_frame.data, len(encoded_frame.data), pcm, 5760, 0
    )
    if n <= 0:
        return []
    samples = np.frombuffer(opus.ffi.buffer(pcm, n * 4), dtype=np.int16).reshape(1, -1)
    frame = AudioFrame.from_ndarray(samples.copy(), format="s16", layout="stereo")
    frame.pts = encoded_frame.timestamp
    frame.sample_rate = 48000
    frame.time_base = fractions.Fraction(1, 48000)
    return [frame]


opus.OpusDecoder.decode = decode_any_duration


class Tone(MediaStreamTrack):
    kind = "audio"

    def __init__(self):
        super().__init__()
        self.sample = 0
        self.start = None

    async def recv(self):
        loop = asyncio.get_event_loop()
        if self.start is None:
            self.start = loop.time()
        due = self.start + self.sample / 48000
        await asyncio.sleep(max(0, due - loop.time()))
        t = (np.arange(960) + self.sample) / 48000
        pcm = (0.4 * 32767 * np.sin(2 * np.pi * TONE_HZ * t)).astype(np.int16)
        frame = AudioFrame.from_ndarray(pcm.reshape(1, -1), format="s16", layout="mono")
        frame.sample_rate = 48000
        frame.pts = self.sample
        frame.time_base = fractions.Fraction(1, 48000)
        self.sample += 960
        return frame


def dominant_frequency(samples):
    spectrum = np.abs(np.fft.rfft(samples * np.hanning(len(samples))))
    return float(np.argmax(spectrum) * 48000 / len(samples))


async def run():
    lines = []
    for line in sys.stdin:
        if line.strip() == ".":
            break
        lines.append(line.rstrip("\r\n"))
    offer = "\r\n".join(lines) + "\r\n"

    pc = RTCPeerConnection()
    received = []
    connected = asyncio.Event()

    @pc.on("connectionstatechange")
    def on_state():
        if pc.connectionState == "connected":
            connected.set()

    @pc.on("track")
    def on_track(track):
        async def read():
            while True:
                try:
                    frame = await track.recv()
                except Exception:
                    return
                pcm = frame.to_ndarray().reshape(-1, 2)[:, 0].astype(np.float64) / 32768
                received.append(pcm)

        asyncio.ensure_future(read())

    await pc.setRemoteDescription(RTCSessionDescription(offer, "offer"))
    transceivers = pc.getTransceivers()
    transceivers[1].sender.replaceTrack(Tone())
    transceivers[1].direction = "sendonly"
    await pc.setLocalDescription(await pc.createAnswer())
    print("ANSWER")
    print(pc.localDescription.sdp.strip())
    print(".", flush=True)

    await asyncio.wait_for(connected.wait(), 60)
    await asyncio.sleep(LISTEN_SECONDS)
    samples = np.concatenate(received) if received else np.zeros(1)
    # Skip the first 100 ms while the decoder settles.
    tail = samples[4800:] if len(samples) > 9600 else samples
    print(f"RESULT {dominant_frequency(tail):.1f} {len(samples)}", flush=True)
    await pc.close()


if __name__ == "__main__":
    try:
        # Within the test's own deadline, so that it still reads why the peer gave up.
        asyncio.run(asyncio.wait_for(run(), 100))
    except Exception as e:  # reported to the test, which fails with it
        print(f"ERROR {type(e).__name__}: {e}", flush=True)
        sys.exit(1)
