#!/usr/bin/env python3
"""Makes the video player's test clips with the ffmpeg command line, and the command line's own decode of them
(NV12 pictures, S16 sound, frame timestamps and counts) as the references the tests compare with.

    make_media.py OUTPUT_DIR [--bench | --seeds]

--bench makes only the benchmark's 1080p clip, --seeds only small clips for the fuzz target's starting inputs.
"""
import os
import random
import subprocess
import sys

FF = ["ffmpeg", "-v", "error", "-y"]
VIDEO = ["-f", "lavfi", "-i"]
X264 = ["-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-pix_fmt", "yuv420p"]
AAC = ["-c:a", "aac"]


def run(args, out=None):
    subprocess.run(args, check=True, stdout=out)


def clip(path, size, seconds, audio=True, video=True, extra=()):
    args = list(FF)
    if video:
        args += VIDEO + [f"testsrc2=size={size}:rate=30"]
    if audio:
        args += VIDEO + ["sine=f=440:r=48000"]
    args += ["-ac", "2"] if audio else []
    args += ["-t", str(seconds)]
    args += X264 if video else []
    args += AAC + ["-metadata:s:a:0", "language=eng"] if audio else []
    run(args + list(extra) + [path])


def probe_frames(path, stream, out):
    """One line per decoded frame of the stream: best-effort timestamp and, for sound, the sample count; after a line
    with the stream's time base."""
    base = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "stream=time_base",
                           "-of", "csv=p=0", path], check=True, capture_output=True, text=True).stdout.split()[0]
    frames = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                             "frame=best_effort_timestamp,nb_samples", "-of", "csv=p=0", path],
                            check=True, capture_output=True, text=True).stdout
    with open(out, "w") as f:
        f.write(base + "\n" + frames)


def references(path, video=True, audio=True):
    stem = os.path.splitext(path)[0]
    if video:
        run(FF + ["-i", path, "-map", "0:v:0", "-f", "rawvideo", "-pix_fmt", "nv12", stem + ".nv12"])
        probe_frames(path, "v:0", stem + ".video.txt")
    if audio:
        run(FF + ["-i", path, "-map", "0:a:0", "-f", "s16le", stem + ".s16"])
        probe_frames(path, "a:0", stem + ".audio.txt")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)
    if "--bench" in sys.argv:
        clip(p("bench1080.mp4"), "1920x1080", 5, audio=False)
        return
    if "--seeds" in sys.argv:
        clip(p("small.mp4"), "64x48", 0.3)
        clip(p("small_video.mp4"), "64x48", 0.3, audio=False)
        clip(p("small_audio.mp4"), None, 0.2, video=False)
        clip(p("small_faststart.mp4"), "64x48", 0.3, extra=["-movflags", "+faststart"])
        return
    clip(p("clip.mp4"), "320x240", 2)
    references(p("clip.mp4"))
    clip(p("clip1080.mp4"), "1920x1080", 0.5, audio=False)
    references(p("clip1080.mp4"), audio=False)
    clip(p("clip480.mp4"), "720x480", 0.5, audio=False)
    references(p("clip480.mp4"), audio=False)
    clip(p("audio_only.mp4"), None, 1, video=False)
    references(p("audio_only.mp4"), video=False)
    clip(p("video_only.mp4"), "320x240", 1, audio=False)
    # Two sound tracks, tagged fr and en.
    run(FF + VIDEO + ["testsrc2=size=160x120:rate=30"] + VIDEO + ["sine=f=440:r=48000"] + VIDEO +
        ["sine=f=880:r=48000"] + ["-map", "0", "-map", "1", "-map", "2", "-t", "1"] + X264 + AAC +
        ["-ac", "2", "-metadata:s:a:0", "language=fre", "-metadata:s:a:1", "language=eng", p("two_audio.mp4")])
    # A subtitle, an MPEG-4 part 2 and an H.264 track, in this container order.
    with open(p("subtitle.srt"), "w") as f:
        f.write("1\n00:00:00,000 --> 00:00:00,500\nhello\n")
    run(FF + ["-i", p("subtitle.srt")] + VIDEO + ["testsrc2=size=160x120:rate=30"] + VIDEO +
        ["testsrc2=size=160x120:rate=30"] + ["-map", "0", "-map", "1", "-map", "2", "-t", "0.5",
        "-c:s", "mov_text", "-c:v:0", "mpeg4", "-c:v:1", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
        p("mixed.mp4")])
    # Nothing playable: MPEG-4 part 2 with MP3.
    run(FF + VIDEO + ["testsrc2=size=160x120:rate=30"] + VIDEO + ["sine=f=440:r=48000"] +
        ["-t", "0.5", "-c:v", "mpeg4", "-c:a", "libmp3lame", p("unplayable.mp4")])
    # The index first, then cut in half: a prefix plays.
    clip(p("faststart.mp4"), "320x240", 2, extra=["-movflags", "+faststart"])
    data = open(p("faststart.mp4"), "rb").read()
    open(p("half.mp4"), "wb").write(data[:len(data) // 2])
    data = open(p("clip.mp4"), "rb").read()
    open(p("cut1000.mp4"), "wb").write(data[:1000])
    # A stream whose pictures change size half-way: 320x240 then 160x120 ("shrink"), and the other way ("grow").
    for size, name in (("320x240", "big"), ("160x120", "small")):
        run(FF + VIDEO + [f"testsrc2=size={size}:rate=30", "-t", "0.34", "-c:v", "libx264", "-preset", "veryfast",
                          "-bf", "0", "-pix_fmt", "yuv420p", "-f", "h264", p(name + ".h264")])
    for first, second, name in (("big", "small", "shrink"), ("small", "big", "grow")):
        with open(p(name + ".h264"), "wb") as f:
            f.write(open(p(first + ".h264"), "rb").read() + open(p(second + ".h264"), "rb").read())
        run(FF + ["-r", "30", "-i", p(name + ".h264"), "-c", "copy", p(name + ".mp4")])
    rng = random.Random(25)
    open(p("random.mp4"), "wb").write(bytes(rng.randrange(256) for _ in range(20000)))
    open(p("empty.mp4"), "wb").close()


if __name__ == "__main__":
    main()
