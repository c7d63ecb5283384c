"""Finding and opening the velquorn-cpuid-cpu-info module."""
from __future__ import annotations

import ctypes
import os
import struct
import sys
from typing import List, Optional, Tuple, Union

#: The environment variable that names the module file to use.
ENVIRONMENT_VARIABLE = "VELQUORN_CPUINFO_LIBRARY"

#: The module's name for the system loader.
MODULE_NAME = "velquorn-cpuid-cpu-info"

#: The file name of the copy that a wheel bundles inside the package.
BUNDLED_FILE = ("velquorn-cpuid-cpu-info.dll" if sys.platform == "win32" else
                "libvelquorn-cpuid-cpu-info.so")

PathLike = Union[str, "os.PathLike[str]"]

#: A Windows module's machine in its file header: the pointer size it needs,
#: and the wheel that carries it.
PE_MACHINES = {0x14C: (4, "32-bit", "win32"), 0x8664: (8, "64-bit", "win_amd64")}


class LibraryLoadError(OSError):
    """No copy of the module could be opened; the message names every place
    that was tried and why each one failed."""


def _open(path: str) -> ctypes.CDLL:
    """Opens the module at path and declares the six exports' prototypes.

    The text results are c_char_p: ctypes copies the module's text into a
    Python bytes object as the call returns and never frees the module's
    pointer, which points into the module's own static storage."""
    lib = ctypes.CDLL(path)
    try:
        for name in ("cpuinfo_version", "cpuinfo_last_error", "cpuinfo_get_json"):
            function = getattr(lib, name)
            function.restype = ctypes.c_char_p
            function.argtypes = []
        for name in ("cpuinfo_logical_cores", "cpuinfo_current_mhz"):
            function = getattr(lib, name)
            function.restype = ctypes.c_int
            function.argtypes = []
        lib.cpuinfo_has_feature.restype = ctypes.c_int
        lib.cpuinfo_has_feature.argtypes = [ctypes.c_char_p]
    except AttributeError as err:
        raise OSError(f"it is not the {MODULE_NAME} module ({err})") from None
    return lib


def wrong_size(path: str, pointer_size: int = struct.calcsize("P")) -> Optional[str]:
    """What is wrong when the Windows module at path is of the other size than
    this interpreter (a process loads only modules of its own size), else None."""
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
        at = struct.unpack_from("<I", head, 0x3C)[0]
        if head[:2] != b"MZ" or head[at:at + 4] != b"PE\0\0":
            return None
        machine = struct.unpack_from("<H", head, at + 4)[0]
    except (OSError, struct.error):
        return None
    if machine not in PE_MACHINES or PE_MACHINES[machine][0] == pointer_size:
        return None
    _, size, tag = PE_MACHINES[machine]
    mine = [m for m in PE_MACHINES.values() if m[0] == pointer_size]
    wanted = f"the {mine[0][2]} wheel, " if mine else ""
    return (f"{path} is a {size} module (the {tag} wheel) and this Python is "
            f"{pointer_size * 8}-bit: install {wanted}the one that matches the interpreter")


def open_path(path: PathLike) -> Tuple[ctypes.CDLL, str]:
    """Opens the module file that the caller names; no other place is tried."""
    text = os.fspath(path)
    try:
        return _open(text), text
    except OSError as err:
        raise LibraryLoadError(
            f"cannot load the {MODULE_NAME} module from {text!r}: {err}") from None


def find() -> Tuple[ctypes.CDLL, str]:
    """Opens the module from the first place that has it: the file named by
    VELQUORN_CPUINFO_LIBRARY, the copy bundled in this package, then the
    system loader's search. A set variable is the only place tried, so a wrong
    path is an error rather than a silent change to another copy."""
    named = os.environ.get(ENVIRONMENT_VARIABLE)
    if named:
        try:
            return _open(named), named
        except OSError as err:
            reason = wrong_size(named) or err
            raise LibraryLoadError(
                f"cannot load the {MODULE_NAME} module from {named!r}, named by "
                f"{ENVIRONMENT_VARIABLE}: {reason}\n(with {ENVIRONMENT_VARIABLE} set, no other place "
                "is tried; unset it to use the bundled copy or the system's)") from None

    tried: List[str] = [f"{ENVIRONMENT_VARIABLE}: not set"]
    bundled = os.path.join(os.path.dirname(os.path.abspath(__file__)), BUNDLED_FILE)
    # A wheel of the other size (win32 in a 64-bit Python, or the reverse)
    # bundles a DLL that this process cannot load: it is not tried.
    mismatch = wrong_size(bundled) if os.path.isfile(bundled) else None
    if mismatch:
        tried.append(f"the copy bundled in the package: {mismatch}")
    elif os.path.isfile(bundled):
        try:
            return _open(bundled), bundled
        except OSError as err:
            tried.append(f"the copy bundled in the package, {bundled}: {err}")
    else:
        tried.append(f"the copy bundled in the package, {bundled}: no such file")

    import ctypes.util  # only here: it brings subprocess, re and more

    system = ctypes.util.find_library(MODULE_NAME)
    if system:
        try:
            return _open(system), system
        except OSError as err:
            tried.append(f"the system loader, {system}: {err}")
    else:
        tried.append(f"the system loader: find_library({MODULE_NAME!r}) found nothing")

    raise LibraryLoadError(f"cannot load the {MODULE_NAME} module; tried:\n  " + "\n  ".join(tried))
