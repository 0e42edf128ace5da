"""Video clips coloured in stretches, as the end-to-end runs bring them to the
real program, and how ffmpeg shows them. Each picture is one colour of
PALETTE with noise on it (so that files are as large as users' ones), so a
few pixels of a picture, of the background texture or of an exported frame
tell which stretch shows, judged the same way everywhere (colour_of; the
page scripts judge the texture alike)."""
import os
import struct
import subprocess

WIDTH, HEIGHT, FPS = 640, 360, 30
PALETTE = {
    "red": (255, 0, 0), "green": (0, 255, 0), "blue": (0, 0, 255), "yellow": (255, 255, 0),
    "cyan": (0, 255, 255), "magenta": (255, 0, 255), "white": (255, 255, 255),
}
# A picture is of a colour when most of 25 pixels spread over it are within
# this of it in every channel: the noise moves a channel by up to 60, the
# colours differ by 255 in one channel at least.
TOLERANCE = 80
MOST = 13
MIB = 1024 * 1024

# The trimmed clip, as a user's editor or `ffmpeg -ss … -c copy` writes it:
# its first EDIT_START seconds (red) are cut away inside the clip's one group
# of pictures, so the file keeps them and the engine decodes them on the way
# to every loop's first picture; EDIT_SECONDS are kept (blue, green, yellow),
# and a second of red behind the edit's end stays in the file, shown by
# nobody. Short stretches make many loops in little time.
EDIT_START, EDIT_SECONDS = 3, 3
TRIMMED_STRETCHES = [("red", 90), ("blue", 30), ("green", 30), ("yellow", 30), ("red", 30)]
TRIMMED_SHOWS = ["blue", "green", "yellow"]
TRIMMED_HIDDEN = "red"


def ffmpeg(*arguments):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y"] + list(arguments), check=True, timeout=600)


# With `numbered`, each picture also tells its number N (counted from the
# file's first picture) in NUMBER_BITS blocks across a band, black for 0 and
# white for 1, bit 0 leftmost: a band between the rows that tell the colour.
NUMBER_BITS = 8
NUMBER_BAND = (128, 32)      # its top row and height, in pictures of HEIGHT rows


def coloured_pictures(stretches, numbered=False):
    """A lavfi graph of whole pictures of one colour for so many frames each,
    in turn, with fresh noise on every picture; with `numbered`, each tells
    its number (NUMBER_BAND)."""
    parts = [f"color=c=0x{''.join(f'{c:02x}' for c in PALETTE[name])}:s={WIDTH}x{HEIGHT}:r={FPS},trim=end_frame={frames}[s{i}]"
             for i, (name, frames) in enumerate(stretches)]
    joined = "".join(f"[s{i}]" for i in range(len(stretches)))
    top, height = NUMBER_BAND
    block = WIDTH // NUMBER_BITS
    band = "".join([f",drawbox=x=0:y={top}:w={WIDTH}:h={height}:color=black:t=fill"] +
                   [f",drawbox=x={bit * block}:y={top}:w={block}:h={height}:color=white:t=fill:enable='eq(mod(floor(n/{1 << bit}),2),1)'"
                    for bit in range(NUMBER_BITS)]) if numbered else ""
    return ";".join(parts) + f";{joined}concat=n={len(stretches)}:v=1:a=0{band},noise=alls=20:allf=t,format=yuv420p"


def colour_of(pixels):
    for name, colour in PALETTE.items():
        if sum(1 for p in pixels if all(abs(a - b) <= TOLERANCE for a, b in zip(p, colour))) >= MOST:
            return name
    return None


def picture_colours(path, input_options=()):
    """The colour of every picture ffmpeg shows of the file (None for a
    picture of no colour), judged at 25 points spread over it; each picture
    once, as the file times it (no repeats to fill a stall). A picture of
    another size than the clips' (an exported frame) is judged at the same
    25 points, taken from it unblended."""
    raw = subprocess.run(["ffmpeg", "-loglevel", "error"] + list(input_options) + ["-i", path, "-map", "0:v", "-vsync", "passthrough",
                          "-vf", f"scale={WIDTH}:{HEIGHT}:flags=neighbor", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True, timeout=600).stdout
    frame = WIDTH * HEIGHT * 3
    points = [(int((y + 0.5) * HEIGHT / 5) * WIDTH + int((x + 0.5) * WIDTH / 5)) * 3 for y in range(5) for x in range(5)]
    return [colour_of([tuple(raw[start + p:start + p + 3]) for p in points]) for start in range(0, len(raw) - frame + 1, frame)]


def picture_numbers(path):
    """The number every picture ffmpeg shows of the file tells (see
    NUMBER_BAND), each picture once, as the file times it: a block is white
    when the mean of its middle is light. A picture of another size than
    the clips' (an exported frame) is read at the same places."""
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", path, "-map", "0:v", "-vsync", "passthrough",
                          "-vf", f"scale={WIDTH}:{HEIGHT}:flags=neighbor", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                         capture_output=True, check=True, timeout=600).stdout
    frame = WIDTH * HEIGHT
    top, height = NUMBER_BAND
    block = WIDTH // NUMBER_BITS
    rows = range(top + height // 4, top + height * 3 // 4)
    numbers = []
    for start in range(0, len(raw) - frame + 1, frame):
        number = 0
        for bit in range(NUMBER_BITS):
            xs = range(bit * block + block // 4, bit * block + block * 3 // 4)
            light = sum(raw[start + y * WIDTH + x] for y in rows for x in xs) / (len(rows) * len(xs))
            if light > 128:
                number += 1 << bit
        numbers.append(number)
    return numbers


def as_runs(colours):
    """[[name, count], ...] of consecutive equal colours."""
    runs = []
    for name in colours:
        if runs and runs[-1][0] == name:
            runs[-1][1] += 1
        else:
            runs.append([name, 1])
    return runs


def shown_colours(path, *input_options):
    """The colours of the clip's pictures as ffmpeg shows them, as runs."""
    return as_runs(picture_colours(path, input_options))


def video_packets(path):
    """The video packets as (presentation time, flags) in file order; ffprobe
    flags with D those the file's edit list leaves out."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time,flags",
                          "-of", "csv=p=0", path], capture_output=True, text=True, check=True, timeout=120).stdout
    return [(float(pts), flags) for pts, flags in (line.split(",")[:2] for line in out.split())]


def codecs(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path],
                         capture_output=True, text=True, check=True, timeout=120).stdout
    return sorted(out.split())


def mp4_boxes(data, start, end):
    while start + 8 <= end:
        size, kind = struct.unpack_from(">I4s", data, start)
        body = start + 8
        if size == 1:
            size = struct.unpack_from(">Q", data, start + 8)[0]
            body = start + 16
        elif size == 0:
            size = end - start
        yield kind.decode("latin-1"), body, start + size
        start += size


def mp4_box(data, box, *path):
    """The body and end of the box at `path` below `box`."""
    for kind in path:
        box = next(((body, end) for found, body, end in mp4_boxes(data, *box) if found == kind), None)
        if box is None:
            raise ValueError(f"no {kind} box")
    return box


def end_edits(path, seconds):
    """Ends the edit of every track `seconds` after its start, and the tracks
    and the movie with it, as an editor's trim that keeps the groups of
    pictures whole: the pictures behind the new end stay in the file, shown
    by nobody. The file's own sizes do not change."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    moov = mp4_box(data, (0, len(data)), "moov")

    def set_duration(box, v0, v1, value):
        wide = data[box[0]] == 1
        struct.pack_into(">Q" if wide else ">I", data, box[0] + (v1 if wide else v0), value)

    mvhd = mp4_box(data, moov, "mvhd")
    scale = struct.unpack_from(">I", data, mvhd[0] + (20 if data[mvhd[0]] == 1 else 12))[0]
    length = round(seconds * scale)
    set_duration(mvhd, 16, 24, length)
    for kind, body, end in mp4_boxes(data, *moov):
        if kind == "trak":
            set_duration(mp4_box(data, (body, end), "tkhd"), 20, 28, length)
            elst = mp4_box(data, (body, end), "edts", "elst")
            if struct.unpack_from(">I", data, elst[0] + 4)[0] != 1:
                raise ValueError("an edit list of more than one edit")
            set_duration(elst, 8, 8, length)
    with open(path, "wb") as f:
        f.write(data)


def write_trimmed_mp4(home, check, numbered=False):
    """trimmed.mp4: H.264 at 4 Mbit/s with one keyframe and AAC sound, cut at
    EDIT_START without re-encoding and its edit ended EDIT_SECONDS later;
    `check` states what the file holds. With `numbered` every picture also
    tells its number in the file before the cut (coloured_pictures)."""
    source = os.path.join(home, "source.mp4")
    path = os.path.join(home, "trimmed.mp4")
    seconds = sum(frames for _, frames in TRIMMED_STRETCHES) / FPS
    ffmpeg("-f", "lavfi", "-i", coloured_pictures(TRIMMED_STRETCHES, numbered), "-f", "lavfi", "-i", f"sine=frequency=330:duration={seconds}",
           "-c:v", "libx264", "-preset", "veryfast", "-b:v", "4000k", "-maxrate", "4000k", "-bufsize", "2M",
           "-g", "600", "-keyint_min", "600", "-sc_threshold", "0", "-c:a", "aac", source)
    # Cut a second longer than kept, so that pictures behind the edit's end
    # stay in the file; the edit itself then ends EDIT_SECONDS in.
    ffmpeg("-ss", str(EDIT_START), "-i", source, "-t", str(EDIT_SECONDS + 1), "-c", "copy", path)
    end_edits(path, EDIT_SECONDS)

    check(os.path.getsize(path) > 2 * MIB, f"trimmed.mp4 is larger than 2 MiB ({os.path.getsize(path)} bytes)")
    check(codecs(path) == ["aac", "h264"], f"trimmed.mp4 holds H.264 and AAC ({codecs(path)})")
    packets = video_packets(path)
    shown = [pts for pts, flags in packets if "D" not in flags]
    lead_in = [pts for pts, flags in packets if "D" in flags and pts < 0]
    behind = [pts for pts, flags in packets if "D" in flags and pts >= EDIT_SECONDS]
    check(len(shown) == EDIT_SECONDS * FPS and len(lead_in) == EDIT_START * FPS and len(behind) >= FPS // 2,
          f"trimmed.mp4 holds {len(lead_in)} pictures before its edit, {len(shown)} in it and {len(behind)} behind it")
    check(not any("K" in flags for _, flags in packets if "D" not in flags) and "K" in packets[0][1],
          "the edit starts inside the group of pictures of the file's first keyframe")
    runs = shown_colours(path)
    check(runs == [[name, EDIT_SECONDS * FPS // len(TRIMMED_SHOWS)] for name in TRIMMED_SHOWS], f"ffmpeg shows trimmed.mp4's edit as {runs}")
    runs = shown_colours(path, "-ignore_editlist", "1")
    check([name for name, _ in runs] == [name for name, _ in TRIMMED_STRETCHES], f"trimmed.mp4 holds {runs} without its edit")
    if numbered:
        numbers = picture_numbers(path)
        first = EDIT_START * FPS
        check(numbers == list(range(first, first + EDIT_SECONDS * FPS)),
              f"every picture of trimmed.mp4's edit tells its number ({numbers[:3]} .. {numbers[-3:]}, {len(numbers)} pictures)")
    return path
