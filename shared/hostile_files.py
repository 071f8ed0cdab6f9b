"""Reading files of a downloaded folder, which may be anything: only regular files, each under a
size bound, and values from them printed only escaped."""
import errno
import os
import pathlib
import stat

SHOWN_MOST = 80


class Refused(Exception):
    """The folder is not one to build or run anything for; the text says why."""


def escaped(value, most=SHOWN_MOST) -> str:
    """A value from the folder as it may reach a terminal: printable ASCII as it is, anything else
    (a backslash too) as a Python escape, cut after `most` characters."""
    if isinstance(value, bytes):
        value = value.decode("latin-1")
    shown = "".join(c if " " <= c <= "~" and c != "\\" else ascii(c)[1:-1] for c in value[:most])
    return shown + ("..." if len(value) > most else "")


def refuse_unless_regular(name: str, status: os.stat_result, limit: int):
    if stat.S_ISLNK(status.st_mode):
        raise Refused(f"{escaped(name)} is a symbolic link; only regular files are read")
    if not stat.S_ISREG(status.st_mode):
        raise Refused(f"{escaped(name)} is not a regular file")
    if status.st_size > limit:
        raise Refused(f"{escaped(name)} has {status.st_size} bytes, more than the {limit} allowed")


def open_regular(path: pathlib.Path, limit: int):
    """A regular file opened for reading, refused when it is anything else or larger than limit.
    Judged before it is opened (a device is never opened), opened without following a link, and
    judged again by what was opened."""
    try:
        refuse_unless_regular(path.name, os.lstat(path), limit)
        descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY)
    except OSError as error:
        reason = "a symbolic link" if error.errno == errno.ELOOP else error.strerror
        raise Refused(f"{escaped(path.name)} cannot be read ({reason})") from None
    file = os.fdopen(descriptor, "rb")
    try:
        refuse_unless_regular(path.name, os.fstat(file.fileno()), limit)
    except BaseException:
        file.close()
        raise
    return file


def read_regular(path: pathlib.Path, limit: int) -> bytes:
    with open_regular(path, limit) as file:
        data = file.read(limit + 1)
    if len(data) > limit:
        raise Refused(f"{escaped(path.name)} grew past the {limit} bytes allowed while it was read")
    return data


def regular_size(path: pathlib.Path, limit: int) -> int:
    with open_regular(path, limit) as file:
        return os.fstat(file.fileno()).st_size
