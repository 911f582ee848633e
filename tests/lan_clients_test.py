#!/usr/bin/python3
# scopesim's LAN servers as outside clients see them: pyvisa-py over VXI-11
# (found through the portmapper) and over the raw socket, lxi-tools' scpi
# over both, and rpcinfo. Every answer is compared byte for byte with what
# the same instrument sends over its pseudo-terminal for the same query.
# Run inside tests/lan-env.sh, a network namespace with a portmapper of its
# own, with Debian's /usr/bin/python3 (its pyvisa is for that one only):
#
#   tests/lan-env.sh /usr/bin/python3 tests/lan_clients_test.py build/scopesim/scopesim
#
# Exits 77 (a skip for ctest) when pyvisa-py, lxi or rpcinfo is missing.
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import tty
import unittest

SCOPESIM = None


def skip(why):
    print(f"lan_clients_test: {why}: skipped", file=sys.stderr)
    sys.exit(77)


try:
    import pyvisa
    from pyvisa.errors import VisaIOError
except ImportError:
    skip("pyvisa is missing (apt-get install python3-pyvisa-py)")
LXI = shutil.which("lxi")
RPCINFO = shutil.which("rpcinfo") or "/usr/sbin/rpcinfo"


class Simulator:
    """scopesim with its servers, its log, and the lines it printed."""

    def __init__(self, *options):
        self.dir = tempfile.TemporaryDirectory(prefix="lan-clients-")
        self.log_path = os.path.join(self.dir.name, "log")
        self.proc = subprocess.Popen(
            [SCOPESIM, "--vxi11", "--socket", "0", "--log", self.log_path, *options],
            stdout=subprocess.PIPE)
        self.lines = [self._line() for _ in range(3)]
        self.tty, self.instr, self.socket = self.lines
        self.socket_port = int(self.socket.split("::")[2])
        self.core_port = int(re.search(r"core channel on 127\.0\.0\.1:(\d+)", self.log()).group(1))

    def _line(self):
        deadline = time.monotonic() + 10
        text = b""
        while not text.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                raise AssertionError(f"scopesim printed only {text!r}")
            byte = os.read(self.proc.stdout.fileno(), 1)
            if not byte:
                raise AssertionError(f"scopesim ended after printing {text!r}")
            text += byte
        return text.decode().rstrip("\n")

    def log(self):
        with open(self.log_path) as f:
            return f.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=10)
        self.proc.stdout.close()
        self.dir.cleanup()


class Terminal:
    """The instrument's RS-232 port, the reference for every LAN client."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)

    def send(self, text):
        os.write(self.fd, text.encode() + b"\n")

    def _read(self, count):
        data = b""
        deadline = time.monotonic() + 20
        while len(data) < count:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise AssertionError(f"the terminal gave {len(data)} of {count} bytes")
            data += os.read(self.fd, count - len(data))
        return data

    def line(self):
        data = b""
        while not data.endswith(b"\n"):
            data += self._read(1)
        return data

    def block(self):
        """An IEEE 488.2 block and the terminator after it, as they came."""
        head = self._read(2)
        digits = self._read(int(head[1:2]))
        return head + digits + self._read(int(digits) + 1)

    def close(self):
        os.close(self.fd)


SETUP = ["header off", "data:source REFA", "data:encdg rpbinary"]


def reference(sim):
    """*IDN?'s and REFA's curve's bytes from the terminal."""
    term = Terminal(sim.tty)
    try:
        for command in SETUP:
            term.send(command)
        term.send("*IDN?")
        idn = term.line()
        term.send("curve?")
        curve = term.block()
    finally:
        term.close()
    return idn, curve


def points(block):
    digits = int(block[1:2])
    return block[2 + digits:-1]


def lxi(*args, timeout=30):
    return subprocess.run([LXI, "scpi", "-a", "127.0.0.1", "-t", "10", *args],
                          capture_output=True, timeout=timeout)


class OutsideClients(unittest.TestCase):
    # REFA as stored: a ramp, and one at a tenth of the volts a division,
    # clipped, whose points hold LF and CR bytes that must not end a read.
    INSTRUMENTS = [[], ["--volts", "REFA=0.1"], ["--record-length", "100000", "--volts", "REFA=0.1"]]

    def setUp(self):
        self.rm = pyvisa.ResourceManager("@py")

    def tearDown(self):
        self.rm.close()

    def open(self, resource):
        r = self.rm.open_resource(resource)
        r.read_termination = "\n"
        r.write_termination = "\n"
        r.timeout = 10000
        return r

    def test_pyvisa_and_lxi_get_the_terminals_bytes(self):
        for options in self.INSTRUMENTS:
            sim = Simulator(*options)
            try:
                idn, curve = reference(sim)
                self.assertEqual(idn, b"TEKTRONIX,SCOPESIM,0,CF:91.1CT FV:1.0\n")
                for resource in (sim.instr, sim.socket):
                    with self.subTest(options=options, client="pyvisa-py", resource=resource):
                        r = self.open(resource)
                        for command in SETUP:
                            r.write(command)
                        r.write("*IDN?")
                        self.assertEqual(r.read_raw(), idn)
                        values = r.query_binary_values("curve?", datatype="B", container=bytes)
                        self.assertEqual(values, points(curve))
                        r.write("curve?")
                        self.assertEqual(r.read_bytes(len(curve)), curve)
                        if resource == sim.instr:
                            self.assertEqual(r.read_stb() & 0x10, 0, "nothing left to read")
                        r.close()
                with self.subTest(options=options, client="lxi", over="VXI-11"):
                    for command in SETUP:
                        self.assertEqual(lxi(command).returncode, 0)
                    self.assertEqual(lxi("*IDN?").stdout, idn)
                    self.assertEqual(lxi("curve?").stdout, curve)
                # lxi's raw mode reads what one wait brings, 128000 bytes at
                # most: the curves that fit.
                if len(curve) < 100000:
                    with self.subTest(options=options, client="lxi", over="socket"):
                        raw = ["--raw", "--port", str(sim.socket_port)]
                        for command in SETUP:
                            self.assertEqual(lxi(*raw, command).returncode, 0)
                        self.assertEqual(lxi(*raw, "*IDN?").stdout, idn)
                        self.assertEqual(lxi(*raw, "curve?").stdout, curve)
            finally:
                sim.stop()

    def test_the_portmapper_lists_the_core_channel_while_it_runs(self):
        sim = Simulator()
        try:
            listed = subprocess.run([RPCINFO, "-p", "127.0.0.1"], capture_output=True,
                                    text=True, timeout=10).stdout
            self.assertRegex(listed, rf"\n\s*395183\s+1\s+tcp\s+{sim.core_port}\s")
            self.assertNotRegex(listed, r"\n\s*395183\s+1\s+udp")
        finally:
            sim.stop()
        listed = subprocess.run([RPCINFO, "-p", "127.0.0.1"], capture_output=True, text=True,
                                timeout=10).stdout
        self.assertNotIn("395183", listed, "unregistered after SIGTERM")

    def test_another_device_name(self):
        sim = Simulator("--vxi11-device", "inst1")
        try:
            self.assertEqual(sim.instr, "TCPIP::127.0.0.1::inst1::INSTR")
            # pyvisa-py tells create_link's error 3, device not accessible.
            with self.assertRaisesRegex(Exception, "error creating link: 3"):
                self.open("TCPIP::127.0.0.1::INSTR")
            r = self.open(sim.instr)
            self.assertEqual(r.query("*IDN?"), "TEKTRONIX,SCOPESIM,0,CF:91.1CT FV:1.0")
            r.close()
        finally:
            sim.stop()

    def test_a_small_max_recv_size(self):
        sim = Simulator("--vxi11-max-recv", "16")
        try:
            # pyvisa-py 0.5.1 sets END on every piece of a write longer than
            # maxRecvSize, which makes each piece a message: short ones here.
            r = self.open(sim.instr)
            for command in ("header off", "data:start 7", "data:stop 9"):
                r.write(command)
            self.assertEqual(r.query("data:stop?"), "9")
            r.close()
            # lxi sends a message whole whatever maxRecvSize says; it is
            # taken while the instrument's input buffer holds it.
            self.assertEqual(lxi("data:source REFA;:data:encdg rpbinary;:data:start?;:data:stop 2500;"
                                 ":data:start 1;:data:source?;encdg?;start?;stop?").stdout,
                             b"7;REFA;RPBINARY;1;2500\n")
        finally:
            sim.stop()

    def test_faults_show_as_a_client_sees_them(self):
        sim = Simulator("--fault", "curve-stall=100")
        try:
            for resource in (sim.instr, sim.socket):
                with self.subTest(fault="curve-stall", resource=resource):
                    r = self.open(resource)
                    r.timeout = 500
                    r.write("header off;:data:encdg rpbinary")
                    r.write("curve?")
                    with self.assertRaises(VisaIOError) as caught:
                        r.read_bytes(2507)
                    self.assertEqual(caught.exception.error_code,
                                     pyvisa.constants.StatusCode.error_timeout)
                    r.close()
        finally:
            sim.stop()
        sim = Simulator("--fault", "line-drop=100")
        try:
            for resource in (sim.instr, sim.socket):
                with self.subTest(fault="line-drop", resource=resource):
                    r = self.open(resource)
                    r.timeout = 2000
                    r.write("header off;:data:encdg rpbinary")
                    r.write("curve?")
                    with self.assertRaises(Exception):
                        r.read_bytes(2507)
                    try:
                        r.close()
                    except Exception:
                        pass  # its link went with the connection
                    r = self.open(resource)
                    self.assertEqual(r.query("*IDN?"), "TEKTRONIX,SCOPESIM,0,CF:91.1CT FV:1.0",
                                     "the next client is served")
                    r.close()
        finally:
            sim.stop()

    def test_what_a_client_left_waits_for_the_next_until_a_device_clear(self):
        # Longer than the sockets' buffers hold, so that most of it is still
        # in the instrument when its client goes.
        sim = Simulator("--record-length", "2000000")
        try:
            _, curve = reference(sim)
            left = self.open(sim.socket)
            left.write("curve?")
            self.assertEqual(left.read_bytes(100), curve[:100])
            left.close()
            nxt = self.open(sim.socket)
            stale = nxt.read_bytes(1000)
            self.assertIn(stale, curve, "the next socket client reads the curve's rest first")
            nxt.close()
            r = self.open(sim.instr)
            self.assertEqual(r.read_stb() & 0x10, 0x10, "the rest waits")
            r.clear()
            self.assertEqual(r.read_stb() & 0x10, 0)
            self.assertEqual(r.query("*IDN?"), "TEKTRONIX,SCOPESIM,0,CF:91.1CT FV:1.0")
            r.close()
            self.assertRegex(sim.log(), r"device clear: [1-9][0-9]* bytes unsent")
        finally:
            sim.stop()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(f"usage: {sys.argv[0]} SCOPESIM", file=sys.stderr)
        sys.exit(2)
    SCOPESIM = sys.argv.pop(1)
    if not LXI:
        skip("lxi is missing (apt-get install lxi-tools)")
    if not os.access(RPCINFO, os.X_OK):
        skip("rpcinfo is missing (apt-get install rpcbind)")
    unittest.main(verbosity=2)
