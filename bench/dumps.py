"""Console dumps of a chosen size, shaped like what the game writes with +condump.

The first line carries the version at characters 10-13, the body is the usual start-up chatter
(search path, pk3 listing, shader and image messages, now and then a line too long for the memo's
width), and the last line is the com_hunkmegs report with the value 64, so the launcher finds
what it needs there and shows no box. Lines end in LF only, as the game writes them. The result
is deterministic: the same size gives the same bytes.
"""
import random

VERSION_LINE = "EF Build 1.20 win-x86 Nov 12 2000"
SETTING_LINE = '"com_hunkmegs" is:"64" default:"24"'

_HEADER = [
    VERSION_LINE,
    "----- FS_Startup -----",
    "Current search path:",
    "Z:\\games\\ef\\halvern",
    "Z:\\games\\ef\\halvern\\halvern_assets.pk3 (812 files)",
    "Z:\\games\\ef\\baseef",
    "Z:\\games\\ef\\baseef\\pak3.pk3 (143 files)",
    "Z:\\games\\ef\\baseef\\pak2.pk3 (52 files)",
    "Z:\\games\\ef\\baseef\\pak1.pk3 (206 files)",
    "Z:\\games\\ef\\baseef\\pak0.pk3 (3784 files)",
    "",
    "----------------------",
    "4997 files in pk3 files",
    "execing default.cfg",
    "execing efconfig.cfg",
    "couldn't exec autoexec.cfg",
    "Hunk_Clear: reset the hunk ok",
    "--- Common Initialization Complete ---",
    "Winsock Initialized",
    "Opening IP socket: localhost:27960",
    "Hostname: PLAYER-PC",
    "IP: 127.0.0.1",
    "------- Input Initialization -------",
    "Joystick is not active.",
    "------------------------------------",
    "------- sound initialization -------",
    "Initializing DirectSound",
    "locked hardware.  ok",
    "------------------------------------",
    "GL_VENDOR: Generic Vendor",
    "GL_RENDERER: Generic Renderer/AGP/SSE2",
    "GL_VERSION: 1.5.0",
    "GL_EXTENSIONS: " + " ".join(
        f"GL_{kind}_{name}" for kind, name in [
            ("ARB", "multitexture"), ("EXT", "compiled_vertex_array"), ("EXT", "texture_env_add"),
            ("ARB", "texture_compression"), ("EXT", "texture_filter_anisotropic"),
            ("ARB", "texture_env_combine"), ("EXT", "bgra"), ("EXT", "abgr"),
            ("EXT", "blend_color"), ("EXT", "blend_minmax"), ("EXT", "blend_subtract"),
            ("ARB", "vertex_buffer_object"), ("EXT", "draw_range_elements"),
            ("EXT", "fog_coord"), ("EXT", "multi_draw_arrays"), ("EXT", "packed_pixels"),
            ("EXT", "rescale_normal"), ("EXT", "secondary_color"), ("EXT", "point_parameters"),
            ("EXT", "shadow_funcs"), ("EXT", "stencil_wrap"), ("EXT", "texture3D"),
            ("EXT", "texture_edge_clamp"), ("EXT", "texture_lod_bias"), ("EXT", "vertex_array")]),
    "GL_MAX_TEXTURE_SIZE: 2048",
    "GL_MAX_ACTIVE_TEXTURES_ARB: 4",
    "PIXELFORMAT: color(32-bits) Z(24-bit) stencil(8-bits)",
    "MODE: 4, 800 x 600 fullscreen hz:60",
    "GAMMA: hardware w/ 0 overbright bits",
    "CPU: Intel Pentium III",
    "rendering primitives: single glDrawElements",
    "texturemode: GL_LINEAR_MIPMAP_NEAREST",
    "picmip: 1",
    "texture bits: 0",
    "multitexture: enabled",
    "compiled vertex arrays: enabled",
    "texenv add: enabled",
    "compressed textures: disabled",
    "Initializing Shaders",
]

_FOLDERS = ["models/mapobjects/station", "models/players/crew", "textures/deck8", "textures/hull",
            "models/weapons/beam_rifle", "textures/sfx", "gfx/2d/mp_icons", "models/mapobjects/forge",
            "textures/cargo", "sound/voice/computer/deck3"]
_WORDS = ["panel", "console", "door_frame", "light_strip", "grate", "pipe_long", "hull_plate",
          "floor_tile", "wall_trim", "beam", "glow", "screen_anim", "vent", "cable_bundle"]


def _body_line(rng, number):
    folder = rng.choice(_FOLDERS)
    word = rng.choice(_WORDS)
    kind = rng.randrange(20)
    if kind < 8:
        return f"...loading '{folder}/{word}{number % 97}.shader'"
    if kind < 13:
        return f"WARNING: Couldn't find image for shader {folder}/{word}_{number % 53}"
    if kind < 16:
        return f"Loading map {folder}/{word}{number % 11}.md3 ({rng.randrange(40, 4000)} tris)"
    if kind < 19:
        return f"Sound: loading {folder}/{word}{number % 31}.wav ({rng.randrange(2, 900)} k)"
    # Now and then a line far wider than the memo, as long path listings and warnings are.
    return "WARNING: shader " + " ".join(f"{folder}/{w}_{number % 7}" for w in rng.sample(_WORDS, 6)) + \
        " has no image and is drawn with the default texture"


def make_dump(size, one_line=False):
    """About `size` bytes (never fewer than the fixed lines need): header, body, setting line.

    one_line: the same lines joined by blanks into a single text line without a line break, as a
    damaged or foreign file may be; the setting is then one word (its blank made an underscore), so
    that the wrap cannot part the name from its value wherever it falls.
    """
    rng = random.Random(size)
    lines = list(_HEADER)
    setting = SETTING_LINE.replace(" ", "_") if one_line else SETTING_LINE
    used = sum(len(line) + 1 for line in lines) + len(setting) + 1
    number = 0
    while True:
        line = _body_line(rng, number)
        if used + len(line) + 1 > size:
            break
        lines.append(line)
        used += len(line) + 1
        number += 1
    lines.append(setting)
    if one_line:
        return " ".join(lines).encode("cp1252")
    return ("\n".join(lines) + "\n").encode("cp1252")


if __name__ == "__main__":
    import sys
    sys.stdout.buffer.write(make_dump(int(sys.argv[1]) if len(sys.argv) > 1 else 4096, "--one-line" in sys.argv))
