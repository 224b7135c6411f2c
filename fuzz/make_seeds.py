#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into fuzz/corpus/<target>/.

Each seed is laid out as its target reads its input (see the comment at the
top of each fuzz_*.cpp); the host records are built field by field at their
offsets. The seeds are committed; run this again after changing a target's
input layout:  python3 fuzz/make_seeds.py
"""
import os
import shutil
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


# Telnet commands.
IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240


def joined(*parts):
    """The parts one after another: bytes as they are, lists of numbers as bytes."""
    return b"".join(part if isinstance(part, bytes) else bytes(part) for part in parts)


def put_text(record, offset, text):
    data = text.encode("latin-1")
    record[offset] = len(data)
    record[offset + 1:offset + 1 + len(data)] = data


def put_long(record, offset, value):
    record[offset:offset + 4] = struct.pack("<i", value)


def put_double(record, offset, value):
    record[offset:offset + 8] = struct.pack("<d", value)


def node_config():
    config = bytearray(10000)
    put_text(config, 0, "The Quiet Board")
    put_text(config, 31, "Dana Ridley")
    put_text(config, 62, "Harbour Town")
    put_text(config, 113, "C:\\BBS\\NODE1")
    put_text(config, 174, "C:\\BBS\\NODE1")
    put_text(config, 723, "C:\\BBS\\CAPTURE")
    config[845] = 4
    put_text(config, 846, "0C")
    put_text(config, 850, "$3F8")
    config[857] = 1
    config[1546], config[1547], config[1548] = 14, 1, 12
    config[1553] = 2  # a true Boolean stored as 2
    for k in range(20):
        put_text(config, 2313 + 66 * k, "@X0FMacro %d @X07" % (k + 1))
    for i in range(5):
        put_text(config, 4643 + 61 * i, "C:\\BBS\\DISPLAY%d" % i)
        put_text(config, 4948 + 61 * i, "C:\\BBS\\DOORS%d" % i)
    return config


def door_record(graphics="ANS", local=True):
    door = bytearray((i * 7 + 3) & 0xFF for i in range(1453))  # reserved bytes patterned
    put_text(door, 0, "JOHN DOE")
    put_text(door, 31, "Somewhere, Far Away")
    put_text(door, 62, "John Q. Doe")
    put_text(door, 93, "jdoe")
    put_text(door, 140, "555-0100")
    put_text(door, 171, "IBM PC")
    put_text(door, 202, "ABC")
    put_long(door, 206, 257)
    door[210], door[212], door[214] = 24, 3, 255
    put_long(door, 215, 42)
    put_long(door, 227, 7)
    put_long(door, 231, -1)
    put_double(door, 235, 1536.0)
    put_double(door, 243, 0.0)
    for offset, value in ((255, 100000), (259, 3), (263, 99), (267, 1800), (271, 3600)):
        put_long(door, offset, value)
    put_text(door, 323, "07-03-05 21:14")
    put_long(door, 368, 3600)
    door[400] = 0
    put_text(door, 405, "The Sysop")
    for offset in (737, 740, 754, 755, 756, 757, 758, 760):
        door[offset] = 0
    door[755] = 2  # a true flag stored as 2
    put_text(door, 761, graphics)
    door[765] = 1 if local else 0
    put_text(door, 827, "Main Board")
    put_long(door, 1114, 38400)
    return door


def user_record(name, up_bytes, up_files, down_bytes, down_files):
    user = bytearray(500)
    put_text(user, 0, name)
    put_long(user, 107, up_bytes)
    put_long(user, 111, up_files)
    put_long(user, 115, down_bytes)
    put_long(user, 119, down_files)
    return user


def host_records():
    overlong = door_record()
    overlong[202] = 200  # Str[3] with a length byte far past its size
    overlong[761] = 4
    overlong[0] = 255
    return {
        "node_config": bytes(node_config()),
        "door_record": bytes(door_record()),
        # The door's changes: bytes after the record (read from the end).
        "door_record_changed": bytes(door_record()) + bytes([1, 0, 1, 1, 0, 1, 0x10, 0x0E, 0, 0, 1]),
        "door_record_overlong_strings": bytes(overlong),
        "user_record": bytes(user_record("Ana Lind", 5000, 2, 123456, 9)),
        "user_record_long_name": bytes(user_record("X" * 106, -1, 0x7FFFFFFF, -2147483648, 0)),
    }


def conference_list():
    listing = (b"; Conference list for node 1\r\n"
               b";---------------------------\r\n"
               b"ABCDEFGHIJKLMNOPQRSMain_Board_____________C:\\CONF1\\\r\n"
               b"ABCDEFGHIJKLMNOPQRSFiles_And_More_________C:\\CONF2\\\r\n"
               b"\r\n"
               b"short line\r\n"
               b"ABCDEFGHIJKLMNOPQRSExactly_42_characters_\r\n"
               + b"L" * 100 + b"\r\n"
               + b"mixed endings\rnext\nlast without end")
    seeds = {}
    # Layout: the file, then (from the end) the conference number's low byte,
    # its high bit, the piece size.
    for number in (0, 1, 2, 3, 4, 5, 6, 9, 255):
        seeds["list_conf%d" % number] = listing + bytes([7, 0, number])
    seeds["list_conf257"] = listing + bytes([1, 1, 1])
    seeds["comments_only"] = b";one\r\n;two\r\n" + bytes([3, 0, 1])
    return seeds


def drop_file():
    # Layout: the format byte (0 DOOR32.SYS, 1 DOOR.SYS, 2 DORINFOn.DEF; /3 + 1
    # the DORINFO node), then the file.
    door32 = b"2\r\n5\r\n38400\r\nHarbour Lights\r\n17\r\nJohn Doe\r\nJd\r\n30\r\n45\r\n1\r\n3\r\n"
    door_sys = [b""] * 52
    for index, text in ((0, b"COM1:"), (1, b"38400"), (3, b"2"), (9, b"Mary Major"), (10, b"Lowtown"),
                        (14, b"100"), (17, b"1500"), (18, b"25"), (19, b"GR"), (20, b"24"),
                        (34, b"Sam Sysop")):
        door_sys[index] = text
    dorinfo = (b"Harbour Lights\r\nSam\r\nSysop\r\nCOM0\r\n0 BAUD,N,8,1\r\n0\r\nBOB\r\nBARKER\r\n"
               b"Uptown\r\n1\r\n10\r\n12\r\n-1\r\n")
    return {
        "door32": b"\x00" + door32,
        "door32_local_lf": b"\x00" + door32.replace(b"\r\n", b"\n").replace(b"2\n5", b"0\n0", 1),
        "door32_bad_emulation": b"\x00" + door32.replace(b"\r\n1\r\n3", b"\r\n9\r\n3"),
        "door_sys": b"\x01" + b"\r\n".join(door_sys) + b"\r\n\x1a",
        "door_sys_short": b"\x01" + b"\r\n".join(door_sys[:31]),
        "dorinfo_node7": bytes([2 + 3 * 6]) + dorinfo,
        "dorinfo_nul": b"\x02" + dorinfo.replace(b"BOB", b"B\x00B"),
    }


def text_to_long():
    texts = ["42", "  42", "42 ", "-17", "+7", "$3F8", "$3f8", "", "2147483648", "2147483647",
             "-2147483648", "-2147483649", "$FFFFFFFF", "$100000000", "-$1", "$", "-", "+",
             " ", "0", "00000000000000000042", "$000000000000FF", "12a", "--1"]
    return {"text%02d" % i: t.encode() for i, t in enumerate(texts)}


def ansi():
    esc = b"\x1b"
    seeds = {
        "clear": b"\x00" + esc + b"[2J" + esc + b"[J" + esc + b"[0J",
        "colours": b"\x00" + esc + b"[1;33;44mYellow on blue" + esc + b"[0m" + esc + b"[m",
        "blink_reverse": b"\x00" + esc + b"[5;7mX",
        "far_position_bar": b"\x01" + esc + b"[99;99H" + esc + b"[24;1H*",
        "far_moves": b"\x54" + esc + b"[255C" + esc + b"[255D" + esc + b"[255A" + esc + b"[255B",
        "dropped": b"\x00" + esc + b"[?7h" + esc + b"X" + esc + b"[1;2;3;4;5;6m",
        "save_restore": b"\x00" + esc + b"[u" + esc + b"[5;10H" + esc + b"[s" + esc + b"[1;1H" + esc + b"[u",
        "no_colour": b"\x02" + esc + b"[31;42mRed" + esc + b"[300m",
        "text_controls": b"\x00Line one\r\nTab\there\bBS\x07bell\x0cform feed" + b"W" * 90,
        "erase_line": b"\x00" + esc + b"[10;70HAB" + esc + b"[K",
    }
    return seeds


def display():
    return {
        "colours_ansi": b"\x08@X1FHello @X1Fagain @X07plain",
        "colours_plain": b"\x01@X1FHello @X0A",
        "cls_bar": b"\x02Top@CLS@after @cls@",
        "word": b"\x00mail@example.com @NAME@ @NAME:A10@ @NAME:B5@",
        "cut_code": b"\x00Text @X1",
        "last_at": b"\x00ends with @",
        "pause": b"\x00Before\x01After",
        "backspace_lines": b"\x00abc\b\b\r\nline two\r\n" + b"x" * 200,
        "invalid_digits": b"\x00@XG0 @X 1 @Xzz @X8F @X9a",
    }


def line_writer():
    def seed(scene, text, door):
        text = text.encode("latin-1")
        return bytes([scene, len(text)]) + text + bytes(door)

    door = door_record()
    plain = door_record(graphics="ASC")
    other_set = door_record()
    other_set[400] = 7  # a directory set past the tables
    return {
        "values": seed(0, "@NAME@ @BOARDNAME@@NAME@ @SECURITY@ @UPBYTES@ @DLBYTES@ @NODE@", door),
        "locals": seed(0, "@LOCATION@ @REALNAME@ @PHONE@ @COMPUTER@ @CONFNAME@ @CONFNUM@", door),
        "cursor": seed(0, "@RIGHT:12@@UP:2@@DOWN:3@@LEFT:4@@CLL@@RIGHT:5", door),
        "registers": seed(0, "@MCI1@@MCI3:A10@@MCI1:B10@@MCI2:Axy@@MCI1:A12345", door),
        "type_door": seed(2, "@TYPE:NEWS@ more text @TYPE:NEWS @DOOR:GAME@", door),
        "type_other_set": seed(2, "@TYPE:NEWS@@DOOR:GAME@@TYPE:..\\X.TXT@", other_set),
        "colours": seed(0x10, "@X07@X0F@X1E@X4A@X87@XCF@x1e@XG0@X 1", plain),
        "colours_ansi": seed(0, "@X07@X0F@X1E@X4A@X87@XCF@x1e", door),
        "cls_pause": seed(2, "top @CLS@ rest \x01 after", door),
        "switches": seed(0, "@PAUSEOFF@@PAUSEON@@DELAY@@TIME@ @DATE@", door),
        "macros_off": seed(1, "@NAME@ @X1F@CLS@ text", door),
        "empty": seed(2, "", door),
        "name_code": seed(0, "@NAME@", bytes(b"\x04@X0F") + bytes(door[5:])),
    }


def telnet_getkey():
    iac, dont, do, wont, will, sb, se = IAC, DONT, DO, WONT, WILL, SB, SE

    def seed(piece, *parts):
        return joined([piece], *parts)

    return {
        "negotiation": seed(3, [iac, do, 1, iac, will, 3, iac, dont, 34, iac, wont, 24], b"hi\r\n"),
        "naws": seed(1, [iac, will, 31, iac, sb, 31, 0, 80, 0, 24, iac, se], b"x"),
        "ttype": seed(5, [iac, sb, 24, 0], b"ANSI", [iac, se], b"\r\0y"),
        "crash_bytes": seed(4, CRASH_BYTES),
        "escaped_iac": seed(2, b"a", [iac, iac], b"b", [iac, sb, 1, iac, iac, iac, se]),
        "commands": seed(4, [iac, 241, iac, 246, iac, 249], b"ok\r"),
        "cursor_keys": seed(7, b"\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[K\x1b[Zx"),
        "lone_escape": seed(1, b"key\x1b"),
        "escape_short": seed(1, b"\x1b["),
        "line_ends": seed(2, b"one\r\ntwo\r\0three\rfour\n\r"),
        "nul_keys": seed(3, b"\0\0a\0"),
        "binary": seed(8, bytes(range(0, 255))),
        # A paste larger than the driver's input ring, sent as a burst.
        "burst_paste": seed(0x80 | 15, b"pasted text \x1b[A" * 100),
    }


# IAC SB COMPRESS2 IAC SE, then a zlib stream of IAC SB NEW-ENVIRON IS IAC
# SE and one more byte: the 20 bytes that once crashed the door.
CRASH_BYTES = bytes([255, 250, 86, 255, 240]) + zlib.compress(bytes([255, 250, 39, 0, 255, 240]) + b"x")


def telnet_receive():
    iac, dont, do, wont, will, sb, se = IAC, DONT, DO, WONT, WILL, SB, SE
    compressed, utf8, reads_late = 0x40, 0x10, 0x20

    def seed(flags, repeats, *parts):
        return joined([flags, repeats], *parts)

    return {
        "crash_bytes": seed(0x0B, 0, CRASH_BYTES),
        "crash_bytes_by_byte": seed(0x00, 0, CRASH_BYTES),
        "environ_is_compressed": seed(compressed | 0x0B, 0, [iac, sb, 39, 0, iac, se], b"x"),
        "do_storm_unread": seed(reads_late | 0x0B, 63, [iac, do, 99] * 1000),
        "do_storm_read": seed(0x0D, 63, [iac, do, 99] * 1000),
        "compress2_bomb": seed(compressed | reads_late | 0x0E, 63, [iac, do, 99] * 1300),
        "negotiation_mix": seed(0x03, 2, [iac, will, 31, iac, do, 24, iac, dont, 1, iac, wont, 3,
                                          iac, will, 86, iac, do, 86], b"ok\r\n"),
        "subnegotiations": seed(0x05, 1, [iac, sb, 24, 0], b"ANSI", [iac, se],
                                [iac, sb, 31, 0, 80, iac, iac, 24, iac, se],
                                [iac, sb, 39, 0, 0], b"USER", [1], b"x", [iac, se], b"k"),
        "broken_subnegotiation": seed(0x02, 0, [iac, sb, 24, 1, iac, will, 1, iac, sb, 86, iac,
                                                241], b"after"),
        "long_subnegotiation": seed(0x0C, 63, [iac, sb, 24], b"v" * 4000, [iac, iac, iac, se], b"k"),
        "utf8_keys": seed(utf8 | 0x01, 0, "h\u00e9\u25a0\r\0".encode("utf-8"), [iac, iac]),
    }


def chat():
    def keys(side, text):
        out = b""
        for ch in text:
            out += bytes([side, ch if isinstance(ch, int) else ord(ch)])
        return out

    caller, sysop, extended = 0, 1, 3
    words = "The quick brown fox jumps over the lazy dog and keeps on running far "
    return {
        "exit_caller": bytes([0]) + keys(caller, "hello\rEXIT\r") + keys(caller, "after"),
        "exit_sysop_plain": bytes([2]) + keys(sysop, "hi there\rexit\r"),
        "not_exit": bytes([0]) + keys(caller, " exit\r") + keys(sysop, "\x1b"),
        "tabs": bytes([2]) + keys(caller, "\tabcde\t") + keys(caller, "x" * 70 + "\t\t"),
        "wrap": bytes([2]) + keys(caller, words * 2) + keys(sysop, "\x18"),
        "no_space_wrap": bytes([2]) + keys(caller, "y" * 85) + keys(caller, "\x18"),
        "backspace": bytes([2]) + keys(caller, "\b\babc\b") + keys(sysop, "de\b\x18"),
        "sides": bytes([0]) + keys(caller, "ab") + keys(sysop, "cd") + keys(caller, "e"),
        "caller_escape": bytes([0]) + keys(caller, "\x1b[Aq\x1b") + keys(sysop, "z"),
        "sysop_keys": bytes([4]) + keys(extended, [0x44, 0x44, 0x49, 0x51, 0x1E, 0x54]) + keys(sysop, "ok"),
        "f1_ends": bytes([0]) + keys(caller, "abc") + keys(extended, [0x3B]) + keys(caller, "zzz"),
        "wrap_mode_word": bytes([1]) + b"x" * 60 + b" " + b"y" * 19 + b"z",
        "wrap_mode_space": bytes([1]) + b"x" * 79 + b" ",
        "wrap_mode_short": bytes([1]) + b"abc def",
        "wrap_mode_no_space": bytes([1]) + b"q" * 80,
    }


def uart():
    def ops(*pairs):
        return b"".join(bytes([op, value]) for op, value in pairs)

    read = lambda reg: (0 << 3 | reg, 0)
    write = lambda reg, value: (2 << 3 | reg, value)
    line_byte = lambda value: (4 << 3, value)
    service = (8 << 3, 0)
    # The driver's open: divisor 3 (38400 bps), 8N1, FIFO at 8, OUT2, DTR, RTS,
    # then receive, line status and modem interrupts.
    open_sequence = [write(3, 0x80), write(0, 3), write(1, 0), write(3, 0x03), write(2, 0xC7),
                     write(4, 0x0B), write(1, 0x0D), read(5), read(6), read(0), read(2)]
    return {
        "open_receive": ops(*open_sequence, line_byte(0x41), line_byte(0x42), service, read(2), read(5),
                           read(0), read(0), read(2)),
        "transmit": ops(*open_sequence, write(1, 0x0F), read(2), write(0, 0x48), write(0, 0x49), read(2),
                       (5 << 3, 0), write(0, 0x4A), read(5), (5 << 3, 1), (7 << 3, 0), read(2)),
        "loopback": ops(write(4, 0x1B), write(2, 0x01), write(0, 0x55), read(5), read(0), read(6),
                       write(4, 0x08), read(6)),
        "line_errors": ops(write(1, 0x05), write(4, 0x08), (9 << 3, 0x1E), read(2), read(5), read(2)),
        "modem": ops(write(1, 0x08), write(4, 0x08), (6 << 3, 0x30), (7 << 3, 0), read(2), read(6),
                    (6 << 3, 0xF0), (11 << 3, 0), read(6)),
        "overrun": ops(write(2, 0x00), (10 << 3, 1), (10 << 3, 2), read(5), read(0)),
        "burst_fifo": ops(write(2, 0xC1), write(1, 0x01), write(4, 0x08), (12 << 3, 0x1F), read(2),
                         (7 << 3, 0), read(2), read(0), read(0)),
        "scratch_divisor": ops(write(7, 0x5A), read(7), write(3, 0x80), write(0, 0x0C), write(1, 0x01),
                              read(0), read(1), write(3, 0x03)),
    }


def file_display():
    # Byte 0: bits 0-1 the file (.PCB, .ANS, .ASC, .TXT), bit 2 a plain-text
    # caller, bit 3 page pauses off, bits 4-5 the page length (0, 3, 5, 24),
    # bit 6 the status bar. The rest is the file.
    lines = b"".join(b"Line %02d of the file\r\n" % i for i in range(1, 31))
    return {
        "pcb_macros": b"\x30Hello @NAME@, @X1Fwelcome@X07\r\n@CLS@top\r\n\x01after pause\r\n",
        "pcb_pages": b"\x20" + lines,
        "pcb_pauses_off": b"\x28@PAUSEOFF@" + lines + b"@PAUSEON@",
        "pcb_self": b"\x30x@TYPE:NEWS@y\r\n",
        "pcb_self_twice": b"\x30@TYPE:NEWS@@TYPE:NEWS@\r\n",
        "pcb_door": b"\x30@DOOR:GAME@ and @TYPE:OTHER@\r\n",
        "ans_text": b"\x31\x1b[2J\x1b[1;33mANSI\x1b[0m\r\n\x02Ctrl-B ends More\r\n" + lines,
        "asc_break": b"\x36" + lines + b"\x03after break\r\n",
        "txt_line_ends": b"\x03one\rtwo\nthree\r\n\x00nul\x1a after eof",
        "txt_long_line": b"\x13" + b"W" * 600 + b"\r\n",
        "asc_bar": b"\x62\x01pause\r\n\x1b[1;1Hhome\r\n",
    }


def console_frames():
    """First byte: 0 a console's stream to the door, 1 a door's to the console."""
    def frame(kind, payload):
        return struct.pack("<BH", kind, len(payload)) + payload
    attach = frame(0x81, b"QVCN\x01\x01")
    hello = frame(0x01, b"QVCN\x01\x03\x01\x01" + struct.pack("<i", 3600) + b"\x07upleech\x05ALICE")
    screen = frame(0x02, b"\x03\x00\x00\x00" + b" \x07" * 2000)
    cells = frame(0x03, b"\x03\x01\x05\x00" + struct.pack("<HH", 80, 3) + b"a\x1fb\x1fc\x1f")
    end = frame(0x06, b"\x01" + struct.pack("<i", 99) + b"\x09sysop-end")
    return {
        "console_attach_keys": b"\x00" + attach + frame(0x82, b"\x00\x49a\x00\x00\x3b"),
        "console_list": b"\x00" + frame(0x81, b"QVCN\x01\x02"),
        "console_split_header": b"\x00" + attach + b"\x82\x02",
        "door_session": b"\x01" + hello + screen + cells + frame(0x04, b"") + frame(0x05, b"\x01") + end,
        "door_cells_at_the_end": b"\x01" + frame(0x03, b"\x03\x18\x4f\x01" + struct.pack("<HH", 1999, 1) + b"z\x07"),
    }


def main():
    targets = {
        "fuzz_console_frames": console_frames(),
        "fuzz_host_records": host_records(),
        "fuzz_conference_list": conference_list(),
        "fuzz_text_to_long": text_to_long(),
        "fuzz_drop_file": drop_file(),
        "fuzz_ansi": ansi(),
        "fuzz_display": display(),
        "fuzz_file_display": file_display(),
        "fuzz_line_writer": line_writer(),
        "fuzz_telnet_getkey": telnet_getkey(),
        "fuzz_telnet_receive": telnet_receive(),
        "fuzz_chat": chat(),
        "fuzz_uart": uart(),
    }
    for target, seeds in targets.items():
        directory = os.path.join(CORPUS, target)
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)
        for name, data in seeds.items():
            with open(os.path.join(directory, name), "wb") as out:
                out.write(data)
        print("%-22s %3d seeds" % (target, len(seeds)))


if __name__ == "__main__":
    main()
