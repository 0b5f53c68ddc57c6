#!/usr/bin/env python3
"""The include check refuses a climb up the floors and lets the rest pass."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check-includes.py")


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as out:
        out.write(text)


def component(root, folder, sources):
    write(root, f"{folder}/CMakeLists.txt", f"ostrel_component({os.path.basename(folder)})\n")
    for name, text in sources.items():
        write(root, f"{folder}/{name}", text)


class FloorsTest(unittest.TestCase):
    def run_check(self, includer, text):
        with tempfile.TemporaryDirectory() as root:
            component(root, "kernel/OsServices", {"qor_memory.h": "", "os/env_thread.h": ""})
            component(root, "ims_env/Socket", {"qor_socket.h": ""})
            component(root, "sip_kit", {"ifx_sip_kit.h": ""})
            component(root, "tools/TestSupport", {"temp_dir.h": ""})
            write(root, includer, text)
            done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
            return done.returncode, done.stdout

    def test_an_include_that_climbs_a_floor_fails(self):
        cases = [("kernel/OsServices/qor_timer.cpp", "qor_socket.h", "floor 0 to 1"),
                 ("ims_env/Socket/qor_socket.cpp", "ifx_sip_kit.h", "floor 1 to 3"),
                 ("sip_kit/ifx_sip_stack.cpp", "temp_dir.h", "floor 3 to 6")]
        for source, header, climb in cases:
            with self.subTest(source=source, header=header):
                code, out = self.run_check(source, f'#include "{header}"\n')
                self.assertEqual(code, 1)
                self.assertIn(climb, out)

    def test_includes_down_or_on_one_floor_and_tests_pass(self):
        cases = [("sip_kit/ifx_sip_stack.cpp", "qor_socket.h"),
                 ("ims_env/Socket/qor_socket.cpp", "qor_memory.h"),
                 ("sigcomp/vorn_sigcomp.cpp", "qor_memory.h"),
                 ("kernel/OsServices/tests/timer_test.cpp", "temp_dir.h")]
        for source, header in cases:
            with self.subTest(source=source, header=header):
                code, out = self.run_check(source, f'#include "{header}"\n')
                self.assertEqual((code, out), (0, ""))

    def test_the_os_port_stays_below_the_platform_services(self):
        code, out = self.run_check("sip_kit/ifx_sip_stack.cpp", '#include "env_thread.h"\n')
        self.assertEqual(code, 1)
        self.assertIn("the kernel's OS port", out)


if __name__ == "__main__":
    unittest.main()
