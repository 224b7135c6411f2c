"""The host BBS's files, built byte by byte for end-to-end tests.

This writes the records at their documented offsets with struct.pack into
bytearrays and knows nothing of the door's own code, so a test built on it
checks the door against the layout, not against itself.

Encodings: little-endian integers; Byte unsigned 8-bit; Boolean one byte
(False 0, True 1; an int is stored as given, so "any non-zero is true" can
be tested); LongInt signed 32-bit; Double IEEE 754; Str[N] a length byte and
N character places (text as str is encoded in code page 437, bytes are
stored as they are). A text longer than its field raises ValueError.
Every record builder also takes fill= (the byte for every place no field
covers, 0 by default) and raw={offset: bytes} (patches applied last, for
damaged or odd records).

Records
    node_config(**fields) -> bytes (10000)          CONFIG.<node>
        board_name, sysop_name, board_location, conf_cfg_dir, door_file_dir,
        capture_dir, directories={j: text} (the twelve Str[60] directory
        fields at 113 + 61*j; conf_cfg_dir is j=0, door_file_dir j=1,
        capture_dir j=10), com_irq, com_vector, com_base, com_port,
        bar_foreground, bar_background, bar_paged_colour, local_no_colour,
        sysop_macros (list, or {k: text}; k 0..9 Shift-F1..F10, 10..19
        Ctrl-F1..F10), text_dirs and door_dirs (list, or {i: text}, entry i at
        4643 + 61*i and 4948 + 61*i)
    door_record(**fields) -> bytes (1453)           QVDOOR.<node>
        user_name, location, real_name, net_name, phone, computer,
        conf_access, conf_number, page_length, ratio, security_level,
        total_calls, upload_files, download_files, upload_bytes,
        download_bytes, bytes_available, messages_left, messages_read,
        cps_up, cps_down, last_on, time_left, dir_set_index, sent_by,
        chat_held, carrier_lost, flag_s, flag_c, status_bar_on, capture_on,
        flag_f, chat_requested, graphics, local_mode, conf_name, connect_baud
    parse_door_record(data) -> dict of the same names (texts as str decoded
        from code page 437; "_raw" holds the bytes); read_door_record(path)
    parse_node_config(data) -> dict (the named fields)
    user_record(user_name, week_upload_bytes=0, week_upload_files=0,
                week_download_bytes=0, week_download_files=0) -> bytes (500)
    users_cnf(users) -> bytes: users are dicts of user_record's arguments,
        tuples (name, up_bytes, up_files, down_bytes, down_files) or bytes
        (a record, or anything, as it is)
    conference_line(name, directory, host_fields="") -> str: columns 1-19
        the host's, 20-42 the name (spaces written as underscores, padded
        with underscores to 23), 43- the directory
    confcfg(lines) -> bytes: lines joined with CR LF (each line a str,
        written as it is; comments start with ";")

A whole BBS
    bbs = make_bbs(tmpdir, node=1, users=[...], conferences=None,
                   door=dict(...), config=dict(...), dos_paths=True,
                   bbs_dir="")
        Lays out a node under tmpdir and returns its environment: bbs is a
        dict (os.environ plus SYSTEM and, with DOS paths, QV_DRIVE_C=tmpdir;
        no QV_COMn) with the layout as attributes:
            bbs.root, bbs.node, bbs.system (SYSTEM's value),
            bbs.config_path, bbs.door_path, bbs.confcfg_path,
            bbs.capture_dir, bbs.conference_dirs (host paths, one a
            conference), bbs.users_paths, bbs.dos (the DOS names written in
            the records)
            bbs.read_door() -> parse_door_record of QVDOOR.<node> now
        With dos_paths (the default) the records hold DOS names on drive C,
        which is tmpdir: SYSTEM=C:\\ (or C:\\<bbs_dir>), the node directory
        C:\\NODE<node>, conference n in C:\\CONF<n>\\. Without, the same
        tree with POSIX names.
        conferences: a list of dicts {name, users, directory (optional, the
        text written in columns 43-), host_fields (optional)} or of names;
        by default one conference "Main Board" holding users. door and
        config override the defaults below field by field.

Files
    write_bytes(path, data) -> path     its directories made first
    read_bytes(path) -> bytes
"""

import itertools
import os
import struct

import places

SOCKET_PATH_MAX = 107  # bytes of a Unix socket's path
_consoles = itertools.count(1)

__all__ = [
    "NODE_CONFIG_SIZE", "DOOR_RECORD_SIZE", "USER_RECORD_SIZE",
    "node_config", "door_record", "parse_door_record", "read_door_record",
    "parse_node_config", "user_record", "users_cnf", "conference_line",
    "confcfg", "make_bbs", "Bbs", "write_bytes", "read_bytes",
]

NODE_CONFIG_SIZE = 10000
DOOR_RECORD_SIZE = 1453
USER_RECORD_SIZE = 500
SHORT_STRING_MAX = 255


# --- Field writers. ----------------------------------------------------------


def _text_bytes(text):
    if isinstance(text, (bytes, bytearray)):
        return bytes(text)
    return str(text).encode("cp437")


def _put_str(buf, offset, room, text, name):
    """A length byte and up to room - 1 characters (never more than 255)."""
    data = _text_bytes(text)
    limit = min(room - 1, SHORT_STRING_MAX)
    if len(data) > limit:
        raise ValueError("%s: %d characters do not fit %d" % (name, len(data), limit))
    if offset + 1 + len(data) > len(buf):
        raise ValueError("%s: offset %d is past the record" % (name, offset))
    buf[offset] = len(data)
    buf[offset + 1:offset + 1 + len(data)] = data


def _put(buf, offset, fmt, value, name):
    size = struct.calcsize(fmt)
    if offset + size > len(buf):
        raise ValueError("%s: offset %d is past the record" % (name, offset))
    struct.pack_into(fmt, buf, offset, value)


def _put_bool(buf, offset, value, name):
    _put(buf, offset, "<B", int(value) & 0xFF, name)


def _get_str(data, offset, room):
    length = min(data[offset], room - 1)
    return data[offset + 1:offset + 1 + length].decode("cp437")


def _get(data, offset, fmt):
    return struct.unpack_from(fmt, data, offset)[0]


def _record(size, fill):
    return bytearray([fill & 0xFF]) * size


def _apply_raw(buf, raw):
    for offset, data in (raw or {}).items():
        if offset < 0 or offset + len(data) > len(buf):
            raise ValueError("raw bytes at %d run past the record" % offset)
        buf[offset:offset + len(data)] = data


def _indexed(entries):
    if entries is None:
        return {}
    if isinstance(entries, dict):
        return dict(entries)
    return dict(enumerate(entries))


# --- CONFIG.<node> -----------------------------------------------------------

# name: (offset, kind, room or format); kind "str" (room = N + 1), "int", "bool".
NODE_CONFIG_FIELDS = {
    "board_name": (0, "str", 31),
    "sysop_name": (31, "str", 31),
    "board_location": (62, "str", 51),
    "conf_cfg_dir": (113, "str", 61),
    "door_file_dir": (174, "str", 61),
    "capture_dir": (723, "str", 61),
    "com_irq": (845, "int", "<B"),
    "com_vector": (846, "str", 4),
    "com_base": (850, "str", 7),
    "com_port": (857, "int", "<B"),
    "bar_foreground": (1546, "int", "<B"),
    "bar_background": (1547, "int", "<B"),
    "bar_paged_colour": (1548, "int", "<B"),
    "local_no_colour": (1553, "bool", None),
}
DIRECTORY_FIELDS_AT, DIRECTORY_FIELD_ROOM, DIRECTORY_FIELD_COUNT = 113, 61, 12
SYSOP_MACROS_AT, SYSOP_MACRO_ROOM, SYSOP_MACRO_COUNT = 2313, 66, 20
TEXT_DIRS_AT, DOOR_DIRS_AT, DIR_TABLE_ROOM = 4643, 4948, 61


def _put_fields(buf, table, values, what):
    for name, value in values.items():
        if name not in table:
            raise TypeError("%s has no field %r" % (what, name))
        offset, kind, spec = table[name]
        if kind == "str":
            _put_str(buf, offset, spec, value, name)
        elif kind == "bool":
            _put_bool(buf, offset, value, name)
        else:
            _put(buf, offset, spec, value, name)


def node_config(directories=None, sysop_macros=None, text_dirs=None, door_dirs=None,
                fill=0, raw=None, **fields):
    buf = _record(NODE_CONFIG_SIZE, fill)
    for j, text in _indexed(directories).items():
        if not 0 <= j < DIRECTORY_FIELD_COUNT:
            raise ValueError("directory field %d does not exist" % j)
        _put_str(buf, DIRECTORY_FIELDS_AT + DIRECTORY_FIELD_ROOM * j, DIRECTORY_FIELD_ROOM,
                 text, "directories[%d]" % j)
    _put_fields(buf, NODE_CONFIG_FIELDS, fields, "NodeConfig")
    for k, text in _indexed(sysop_macros).items():
        if not 0 <= k < SYSOP_MACRO_COUNT:
            raise ValueError("sysop macro %d does not exist" % k)
        _put_str(buf, SYSOP_MACROS_AT + SYSOP_MACRO_ROOM * k, SYSOP_MACRO_ROOM, text,
                 "sysop_macros[%d]" % k)
    for i, text in _indexed(text_dirs).items():
        _put_str(buf, TEXT_DIRS_AT + DIR_TABLE_ROOM * i, DIR_TABLE_ROOM, text, "text_dirs[%d]" % i)
    for i, text in _indexed(door_dirs).items():
        _put_str(buf, DOOR_DIRS_AT + DIR_TABLE_ROOM * i, DIR_TABLE_ROOM, text, "door_dirs[%d]" % i)
    _apply_raw(buf, raw)
    return bytes(buf)


def parse_node_config(data):
    result = {}
    for name, (offset, kind, spec) in NODE_CONFIG_FIELDS.items():
        if kind == "str":
            result[name] = _get_str(data, offset, spec)
        elif kind == "bool":
            result[name] = data[offset] != 0
        else:
            result[name] = _get(data, offset, spec)
    result["sysop_macros"] = [
        _get_str(data, SYSOP_MACROS_AT + SYSOP_MACRO_ROOM * k, SYSOP_MACRO_ROOM)
        for k in range(SYSOP_MACRO_COUNT)]
    result["_raw"] = bytes(data)
    return result


# --- QVDOOR.<node> -----------------------------------------------------------

DOOR_RECORD_FIELDS = {
    "user_name": (0, "str", 31),
    "location": (31, "str", 31),
    "real_name": (62, "str", 31),
    "net_name": (93, "str", 47),
    "phone": (140, "str", 31),
    "computer": (171, "str", 31),
    "conf_access": (202, "str", 4),
    "conf_number": (206, "int", "<i"),
    "page_length": (210, "int", "<B"),
    "ratio": (212, "int", "<B"),
    "security_level": (214, "int", "<B"),
    "total_calls": (215, "int", "<i"),
    "upload_files": (227, "int", "<i"),
    "download_files": (231, "int", "<i"),
    "upload_bytes": (235, "int", "<d"),
    "download_bytes": (243, "int", "<d"),
    "bytes_available": (255, "int", "<i"),
    "messages_left": (259, "int", "<i"),
    "messages_read": (263, "int", "<i"),
    "cps_up": (267, "int", "<i"),
    "cps_down": (271, "int", "<i"),
    "last_on": (323, "str", 45),
    "time_left": (368, "int", "<i"),
    "dir_set_index": (400, "int", "<B"),
    "sent_by": (405, "str", 332),
    "chat_held": (737, "bool", None),
    "carrier_lost": (740, "bool", None),
    "flag_s": (754, "bool", None),
    "flag_c": (755, "bool", None),
    "status_bar_on": (756, "bool", None),
    "capture_on": (757, "bool", None),
    "flag_f": (758, "bool", None),
    "chat_requested": (760, "bool", None),
    "graphics": (761, "str", 4),
    "local_mode": (765, "bool", None),
    "conf_name": (827, "str", 287),
    "connect_baud": (1114, "int", "<i"),
}


def door_record(fill=0, raw=None, **fields):
    buf = _record(DOOR_RECORD_SIZE, fill)
    _put_fields(buf, DOOR_RECORD_FIELDS, fields, "DoorRecord")
    _apply_raw(buf, raw)
    return bytes(buf)


def parse_door_record(data):
    """The named fields of a QVDOOR record (booleans as True/False, and the
    byte itself under "<name>_byte")."""
    if len(data) < DOOR_RECORD_SIZE:
        raise ValueError("a door record is %d bytes, not %d" % (DOOR_RECORD_SIZE, len(data)))
    result = {}
    for name, (offset, kind, spec) in DOOR_RECORD_FIELDS.items():
        if kind == "str":
            result[name] = _get_str(data, offset, spec)
        elif kind == "bool":
            result[name] = data[offset] != 0
            result[name + "_byte"] = data[offset]
        else:
            result[name] = _get(data, offset, spec)
    result["_raw"] = bytes(data[:DOOR_RECORD_SIZE])
    return result


def read_door_record(path):
    return parse_door_record(read_bytes(path))


# --- users.cnf and confcfg.<node> --------------------------------------------

USER_NAME_ROOM = 107  # length byte + text, up to the first counter


def user_record(user_name, week_upload_bytes=0, week_upload_files=0, week_download_bytes=0,
                week_download_files=0, fill=0, raw=None):
    buf = _record(USER_RECORD_SIZE, fill)
    _put_str(buf, 0, USER_NAME_ROOM, user_name, "user_name")
    _put(buf, 107, "<i", week_upload_bytes, "week_upload_bytes")
    _put(buf, 111, "<i", week_upload_files, "week_upload_files")
    _put(buf, 115, "<i", week_download_bytes, "week_download_bytes")
    _put(buf, 119, "<i", week_download_files, "week_download_files")
    _apply_raw(buf, raw)
    return bytes(buf)


def users_cnf(users):
    out = bytearray()
    for user in users or []:
        if isinstance(user, (bytes, bytearray)):
            out += user
        elif isinstance(user, dict):
            out += user_record(**user)
        else:
            out += user_record(*user)
    return bytes(out)


CONFERENCE_NAME_WIDTH = 23
HOST_FIELDS_WIDTH = 19


def conference_line(name, directory, host_fields=""):
    host = str(host_fields)[:HOST_FIELDS_WIDTH].ljust(HOST_FIELDS_WIDTH)
    title = str(name).replace(" ", "_")
    if len(title) > CONFERENCE_NAME_WIDTH:
        raise ValueError("conference name %r is longer than 23" % name)
    return host + title.ljust(CONFERENCE_NAME_WIDTH, "_") + str(directory)


def confcfg(lines):
    return ("\r\n".join(lines) + "\r\n").encode("cp437") if lines else b""


# --- A whole BBS. ------------------------------------------------------------

DEFAULT_DOOR = dict(
    user_name="TEST CALLER", location="Testville", real_name="Test Caller",
    phone="555-0100", computer="PC", conf_access="abc", conf_number=1, page_length=24,
    security_level=10, time_left=3600, graphics="ANS", local_mode=True,
    status_bar_on=False, connect_baud=38400, conf_name="Main Board",
)

DEFAULT_CONFIG = dict(
    board_name="Test BBS", sysop_name="SYSOP", board_location="Testville",
    com_port=1, bar_foreground=15, bar_background=1, bar_paged_colour=12,
)


class Bbs(dict):
    """The environment to run the door with; the layout as attributes."""

    def read_door(self):
        return read_door_record(self.door_path)


def write_bytes(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def _replace_users(path, data):
    """A conference's users.cnf, as a board keeps it: left alone when it
    already holds these users (another node of the same tree), else
    replaced in one step, so a door that has it mapped meanwhile (the
    ranking maps the file) never sees it cut."""
    if os.path.exists(path) and read_bytes(path) == data:
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temporary = path + ".new"
    write_bytes(temporary, data)
    os.replace(temporary, path)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def _conference_specs(conferences, users):
    if conferences is None:
        return [{"name": "Main Board", "users": users or []}]
    specs = []
    for n, conference in enumerate(conferences, start=1):
        spec = {"name": conference} if isinstance(conference, str) else dict(conference)
        if n == 1 and "users" not in spec and users is not None:
            spec["users"] = users
        specs.append(spec)
    return specs


def make_bbs(tmpdir, node=1, users=None, conferences=None, door=None, config=None,
             dos_paths=True, bbs_dir=""):
    root = os.path.abspath(str(tmpdir))
    if dos_paths:
        def name(*parts):
            return "C:\\" + "\\".join(p for p in parts if p)
    else:
        def name(*parts):
            return os.path.join(root, *[p for p in parts if p])

    def host(*parts):
        return os.path.join(root, *[p for p in parts if p])

    bbs = Bbs((k, v) for k, v in os.environ.items()
              if not k.startswith("QV_COM") and not k.startswith("QV_DRIVE_"))
    node_dir = "NODE%d" % node
    bbs.root, bbs.node = root, node
    bbs.system = name(bbs_dir) if bbs_dir or not dos_paths else "C:\\"
    bbs["SYSTEM"] = bbs.system
    if dos_paths:
        bbs["QV_DRIVE_C"] = root
    bbs.dos = {"node_dir": name(node_dir), "capture_dir": name(node_dir, "CAPTURE")}

    specs = _conference_specs(conferences, users)
    bbs.conference_dirs, bbs.users_paths, lines = [], [], []
    for n, spec in enumerate(specs, start=1):
        folder = "CONF%d" % n
        directory = spec.get("directory")
        if directory is None:
            directory = name(folder) + ("\\" if dos_paths else os.sep)
        lines.append(conference_line(spec.get("name", ""), directory, spec.get("host_fields", "")))
        bbs.conference_dirs.append(host(folder))
        bbs.users_paths.append(host(folder, "users.cnf"))
        if spec.get("users") is not None:
            _replace_users(host(folder, "users.cnf"), users_cnf(spec["users"]))

    config_fields = dict(DEFAULT_CONFIG, conf_cfg_dir=name(node_dir), door_file_dir=name(node_dir),
                         capture_dir=name(node_dir, "CAPTURE"))
    config_fields.update(config or {})
    door_fields = dict(DEFAULT_DOOR)
    door_fields.update(door or {})

    # Each tree has its own directory for the doors' sysop consoles, so that
    # doors of different tests on the same node never meet there.
    bbs.console_dir = host("console")
    if len(bbs.console_dir) + len("/upleech.255") > SOCKET_PATH_MAX:
        # A tree at a long path (a long TMPDIR): the sockets would not fit,
        # so this tree's console directory is made at a short path instead.
        bbs.console_dir = os.path.join(places.short_scratch(), "console-%d" % next(_consoles))
    bbs["QV_CONSOLE_DIR"] = bbs.console_dir
    bbs.config_path = host(bbs_dir, "CONFIG.%d" % node)
    bbs.door_path = host(node_dir, "QVDOOR.%d" % node)
    bbs.confcfg_path = host(node_dir, "confcfg.%d" % node)
    bbs.capture_dir = host(node_dir, "CAPTURE")
    write_bytes(bbs.config_path, node_config(**config_fields))
    write_bytes(bbs.door_path, door_record(**door_fields))
    write_bytes(bbs.confcfg_path, confcfg(lines))
    os.makedirs(bbs.capture_dir, exist_ok=True)
    return bbs
