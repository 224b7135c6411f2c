"""The host-file fixture writes every field where the layout puts it."""

import os
import struct
import tempfile
import unittest

import hostfiles_fixture as hf
import places


def check_each_field_alone(test, make_record, record_size, cases):
    """For each (field, value, offset, expected) case, a subtest: the record
    make_record builds with only that field given is record_size bytes, has
    the expected bytes at the offset and zeros everywhere else."""
    for name, value, offset, expected in cases:
        with test.subTest(field=name):
            data = make_record(**{name: value})
            test.assertEqual(len(data), record_size)
            test.assertEqual(data[offset:offset + len(expected)], expected)
            rest = data[:offset] + data[offset + len(expected):]
            test.assertEqual(rest, bytes(len(rest)))


class NodeConfigBytes(unittest.TestCase):
    # field, value, offset, the bytes expected there
    CASES = [
        ("board_name", "Quiet BBS", 0, b"\x09Quiet BBS"),
        ("sysop_name", "SYSOP", 31, b"\x05SYSOP"),
        ("board_location", "Here", 62, b"\x04Here"),
        ("conf_cfg_dir", "C:\\BBS", 113, b"\x06C:\\BBS"),
        ("door_file_dir", "C:\\N1", 174, b"\x05C:\\N1"),
        ("capture_dir", "C:\\CAP", 723, b"\x06C:\\CAP"),
        ("com_irq", 5, 845, b"\x05"),
        ("com_vector", "13", 846, b"\x0213"),
        ("com_base", "$2E8", 850, b"\x04$2E8"),
        ("com_port", 2, 857, b"\x02"),
        ("bar_foreground", 14, 1546, b"\x0e"),
        ("bar_background", 4, 1547, b"\x04"),
        ("bar_paged_colour", 12, 1548, b"\x0c"),
        ("local_no_colour", True, 1553, b"\x01"),
        ("local_no_colour", 7, 1553, b"\x07"),
    ]

    def test_named_fields(self):
        check_each_field_alone(self, hf.node_config, 10000, self.CASES)

    def test_tables(self):
        data = hf.node_config(sysop_macros={0: "Hi", 19: "Bye"}, text_dirs=["T0", "T1"],
                              door_dirs={3: "D3"}, directories={11: "J11"})
        self.assertEqual(data[2313:2316], b"\x02Hi")
        self.assertEqual(data[2313 + 66 * 19:2313 + 66 * 19 + 4], b"\x03Bye")
        self.assertEqual(data[4643 + 61:4643 + 61 + 3], b"\x02T1")
        self.assertEqual(data[4948 + 61 * 3:4948 + 61 * 3 + 3], b"\x02D3")
        self.assertEqual(data[113 + 61 * 11:113 + 61 * 11 + 4], b"\x03J11")

    def test_fill_raw_and_limits(self):
        data = hf.node_config(fill=0xAA, raw={9998: b"\x01\x02"})
        self.assertEqual(data[5000], 0xAA)
        self.assertEqual(data[9998:], b"\x01\x02")
        with self.assertRaises(ValueError):
            hf.node_config(board_name="x" * 31)
        with self.assertRaises(TypeError):
            hf.node_config(no_such_field=1)
        with self.assertRaises(ValueError):
            hf.node_config(raw={9999: b"ab"})

    def test_parse_back(self):
        parsed = hf.parse_node_config(hf.node_config(sysop_name="Boss", com_port=3))
        self.assertEqual((parsed["sysop_name"], parsed["com_port"]), ("Boss", 3))


class DoorRecordBytes(unittest.TestCase):
    CASES = [
        ("user_name", "JOE", 0, b"\x03JOE"),
        ("location", "Town", 31, b"\x04Town"),
        ("real_name", "Joe B", 62, b"\x05Joe B"),
        ("net_name", "joe", 93, b"\x03joe"),
        ("phone", "1", 140, b"\x011"),
        ("computer", "AT", 171, b"\x02AT"),
        ("conf_access", "xyz", 202, b"\x03xyz"),
        ("conf_number", 257, 206, struct.pack("<i", 257)),
        ("page_length", 23, 210, b"\x17"),
        ("ratio", 3, 212, b"\x03"),
        ("security_level", 99, 214, b"\x63"),
        ("total_calls", 1234, 215, struct.pack("<i", 1234)),
        ("upload_files", 5, 227, struct.pack("<i", 5)),
        ("download_files", 6, 231, struct.pack("<i", 6)),
        ("upload_bytes", 1.5e6, 235, struct.pack("<d", 1.5e6)),
        ("download_bytes", 2.0, 243, struct.pack("<d", 2.0)),
        ("bytes_available", -1, 255, struct.pack("<i", -1)),
        ("messages_left", 7, 259, struct.pack("<i", 7)),
        ("messages_read", 8, 263, struct.pack("<i", 8)),
        ("cps_up", 900, 267, struct.pack("<i", 900)),
        ("cps_down", 1800, 271, struct.pack("<i", 1800)),
        ("last_on", "Mon", 323, b"\x03Mon"),
        ("time_left", 3600, 368, struct.pack("<i", 3600)),
        ("dir_set_index", 2, 400, b"\x02"),
        ("sent_by", "x", 405, b"\x01x"),
        ("chat_held", True, 737, b"\x01"),
        ("carrier_lost", True, 740, b"\x01"),
        ("flag_s", True, 754, b"\x01"),
        ("flag_c", True, 755, b"\x01"),
        ("status_bar_on", True, 756, b"\x01"),
        ("capture_on", True, 757, b"\x01"),
        ("flag_f", True, 758, b"\x01"),
        ("chat_requested", True, 760, b"\x01"),
        ("graphics", "ANS", 761, b"\x03ANS"),
        ("local_mode", True, 765, b"\x01"),
        ("conf_name", "Files", 827, b"\x05Files"),
        ("connect_baud", 115200, 1114, struct.pack("<i", 115200)),
    ]

    def test_named_fields(self):
        check_each_field_alone(self, hf.door_record, 1453, self.CASES)

    def test_parse_back_every_field(self):
        for name, value, _, _ in self.CASES:
            with self.subTest(field=name):
                self.assertEqual(hf.parse_door_record(hf.door_record(**{name: value}))[name], value)

    def test_text_limits_follow_the_room(self):
        hf.door_record(net_name="n" * 46, sent_by="s" * 255)
        for name, text in (("net_name", "n" * 47), ("graphics", "ANSI"), ("user_name", "u" * 31)):
            with self.subTest(field=name), self.assertRaises(ValueError):
                hf.door_record(**{name: text})

    def test_code_page_437_text(self):
        data = hf.door_record(user_name="Jörg■")
        self.assertEqual(data[0:6], b"\x05J\x94rg\xfe")
        self.assertEqual(hf.parse_door_record(data)["user_name"], "Jörg■")


class UsersAndConferences(unittest.TestCase):
    def test_user_record(self):
        data = hf.user_record("ANN", 100, 2, 300, 4)
        self.assertEqual(len(data), 500)
        self.assertEqual(data[:4], b"\x03ANN")
        self.assertEqual(struct.unpack_from("<iiii", data, 107), (100, 2, 300, 4))
        with self.assertRaises(ValueError):
            hf.user_record("x" * 107)
        hf.user_record(b"@X0F" + b"\x01" * 102)

    def test_users_cnf_forms(self):
        data = hf.users_cnf([("A", 1, 1, 0, 0), {"user_name": "B"}, b"\xff" * 10])
        self.assertEqual(len(data), 1010)
        self.assertEqual(data[500:502], b"\x01B")

    def test_conference_line_columns(self):
        line = hf.conference_line("Main Board", "C:\\CONF1\\", host_fields="hostbits")
        self.assertEqual(line[:19], "hostbits".ljust(19))
        self.assertEqual(line[19:42], "Main_Board_____________")
        self.assertEqual(line[42:], "C:\\CONF1\\")
        self.assertEqual(hf.confcfg([";c", line]), (";c\r\n" + line + "\r\n").encode("cp437"))


class WholeBbs(unittest.TestCase):
    def test_dos_layout(self):
        with tempfile.TemporaryDirectory() as tmp:
            bbs = hf.make_bbs(tmp, node=3, users=[("ANN", 5, 1, 0, 0)], door={"time_left": 60})
            self.assertEqual(bbs["SYSTEM"], "C:\\")
            self.assertEqual(bbs["QV_DRIVE_C"], os.path.abspath(tmp))
            self.assertEqual(bbs.config_path, os.path.join(bbs.root, "CONFIG.3"))
            self.assertEqual(os.path.getsize(bbs.config_path), 10000)
            config = hf.parse_node_config(hf.read_bytes(bbs.config_path))
            self.assertEqual(config["door_file_dir"], "C:\\NODE3")
            self.assertEqual(config["conf_cfg_dir"], "C:\\NODE3")
            self.assertEqual(bbs.read_door()["time_left"], 60)
            lines = hf.read_bytes(bbs.confcfg_path).decode("cp437").split("\r\n")
            self.assertEqual(lines[0][42:], "C:\\CONF1\\")
            self.assertEqual(os.path.getsize(bbs.users_paths[0]), 500)
            self.assertTrue(os.path.isdir(bbs.capture_dir))
            self.assertFalse(any(k.startswith("QV_COM") for k in bbs))

    def test_posix_layout_and_conferences(self):
        # At a short path: the POSIX paths go into record fields of 60.
        with tempfile.TemporaryDirectory(dir=places.short_temp_root()) as tmp:
            bbs = hf.make_bbs(tmp, dos_paths=False, bbs_dir="BBS",
                              conferences=["First", {"name": "Second", "users": [("B",)]},
                                           {"name": "No Users", "users": None}])
            self.assertEqual(bbs["SYSTEM"], os.path.join(bbs.root, "BBS"))
            self.assertNotIn("QV_DRIVE_C", bbs)
            self.assertTrue(os.path.exists(os.path.join(bbs.root, "BBS", "CONFIG.1")))
            lines = hf.read_bytes(bbs.confcfg_path).decode("cp437").split("\r\n")
            self.assertEqual(lines[1][19:42].rstrip("_"), "Second")
            self.assertEqual(lines[1][42:], os.path.join(bbs.root, "CONF2") + os.sep)
            self.assertFalse(os.path.exists(bbs.users_paths[0]))
            self.assertEqual(os.path.getsize(bbs.users_paths[1]), 500)
            self.assertFalse(os.path.exists(bbs.users_paths[2]))


if __name__ == "__main__":
    unittest.main()
