#!/usr/bin/env python3
"""Whole runs of the program on a pseudo-terminal of 80 x 25, read through pyte,
a VT100/xterm emulator written apart from tmux: what the program writes goes
into a pyte screen, the keys are typed one at a time, and the screen rows, the
cursor, the files written, the exit status and the screen's modes after the end
are compared with what the operator must meet. A sequence that tmux takes in
stride but a plain VT100/xterm reads otherwise shows here as a wrong row, a
wrong mode or a sequence pyte does not know.

Usage: pyte_screen_test.py PATH/TO/tallygen [unittest arguments]
"""

import fcntl
import os
import platform
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
from dataclasses import dataclass

import pyte
from pyte import modes

PROGRAM = ""  # the tallygen binary, from the command line
ROWS, COLUMNS = 25, 80
GIVE_UP_SECONDS = 120  # a safety net for a wait on a state: only a program that hangs reaches it

ENTER, CTRL_C, CTRL_T = "\r", "\x03", "\x14"

SHAPE_QUESTION = b"\x1bP$q q\x1b\\"

# pyte's modes by name (private ones are shifted by 5 bits, as pyte keeps them).
MODE_NAMES = {value: name for name, value in vars(modes).items() if name.isupper()}

# The system call numbers of poll, ppoll and read (None: the machine has no poll).
POLL_CALLS = {"x86_64": (7, 271, 0), "aarch64": (None, 73, 63)}


class Screen(pyte.Screen):
    """A pyte screen that also keeps the cursor's shape and every sequence pyte
    does not know, for the checks after the end."""

    def __init__(self, columns, lines):
        self.cursor_style = 0  # DECSCUSR: 0 is the terminal's default
        self.unknown = []  # (what pyte was given, the bytes being fed)
        self.feeding = b""
        self.answers = []  # what the terminal answers the program (DA1), to be sent
        self.left_right_margins = None  # DECSLRM, which pyte does not know
        super().__init__(columns, lines)

    def write_process_input(self, data):
        self.answers.append(data)

    def set_left_right_margins(self, left=None, right=None, *rest, **private):
        # Kept only for the record: pyte draws no left and right margins.
        if LEFT_RIGHT_MARGIN_MODE in self.mode:
            self.left_right_margins = (left, right)

    def set_cursor_style(self, style=0, *rest, **private):
        self.cursor_style = style

    def set_margins(self, top=None, bottom=None):
        # pyte 0.8.0 reads an absent parameter of DECSTBM as 0 and, for "CSI r",
        # keeps the old bottom margin; the defaults are the first and last line.
        if top is None and bottom is None:  # pyte's own call, from resize()
            super().set_margins()
        else:
            super().set_margins(top or 1, bottom or self.lines)

    def debug(self, *args, **kwargs):
        self.unknown.append((args, kwargs, self.feeding))


class Stream(pyte.ByteStream):
    # pyte skips the blank of DECSCUSR (CSI Ps SP q), by which the program sets
    # the cursor's shape for insert mode; the final "q" is taken here, and
    # DECSLRM's "s" (left and right margins, with DECLRMM on).
    csi = dict(pyte.ByteStream.csi, q="set_cursor_style", s="set_left_right_margins")


LEFT_RIGHT_MARGIN_MODE = 69 << 5  # DECLRMM, a private mode as pyte keeps it


def syscall_of(pid):
    """The system call the process sits in, as /proc shows it: its number and
    arguments, or None while it runs or once it has gone."""
    try:
        with open(f"/proc/{pid}/syscall") as file:
            fields = file.read().split()
    except OSError:
        return None
    if not fields or not fields[0].lstrip("-").isdigit() or int(fields[0]) < 0:
        return None
    return int(fields[0]), [int(argument, 16) for argument in fields[1:7]]


def bytes_read_by(pid):
    """All the bytes the process has read so far (rchar), or None once it has gone."""
    try:
        with open(f"/proc/{pid}/io") as file:
            for line in file:
                if line.startswith("rchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def waits_without_limit(pid):
    """Whether the process sits in a read of standard input, or in poll()
    without a time limit: so the program waits for a key. (It waits so for the
    terminal too, but only when that takes no more bytes, and the driver takes
    every byte as it comes.)"""
    poll, ppoll, read = POLL_CALLS[platform.machine()]
    call = syscall_of(pid)
    if call is None:
        return False
    number, arguments = call
    if number == read:
        return arguments[0] == 0
    if number == poll:
        return arguments[2] & 0xFFFFFFFF == 0xFFFFFFFF  # int timeout -1
    return number == ppoll and arguments[2] == 0  # no timespec


def hex_location_hidden(row):
    """The row with the location of an error report, four upper-case hex
    digits, a colon and four more at its end, written as XXXX:XXXX."""
    return re.sub(r"(?<= at address )[0-9A-F]{4}:[0-9A-F]{4}$", "XXXX:XXXX", row)


class ProgramOnTerminal:
    """The program started on a new pseudo-terminal of 80 x 25, its controlling
    terminal, in a fresh directory; everything it writes goes into a pyte screen.
    Leaving the `with` block ends the program if it still runs and removes all."""

    def __init__(self, test, left_on=b""):
        self.test = test
        self.screen = Screen(COLUMNS, ROWS)
        self.stream = Stream(self.screen)
        # pyte takes character set designations only outside UTF-8 (xterm takes
        # them in UTF-8 too): for a set left on, the screen reads bytes, which
        # are the same for the dialogue's ASCII text.
        self.stream.use_utf8 = not re.search(rb"\x1b[()]", left_on)
        self.stream.feed(left_on)  # what another program left switched on
        self.screen.unknown.clear()
        self.output = b""
        self.output_ended = False

    def __enter__(self):
        self.directory = tempfile.mkdtemp(prefix="tallygen-pyte-")
        self.master, slave = os.openpty()
        try:
            self.set_size(slave, ROWS, COLUMNS)
            self.process = subprocess.Popen(
                [PROGRAM], stdin=slave, stdout=slave, stderr=slave, cwd=self.directory,
                env={"PATH": "/usr/bin:/bin", "TERM": "xterm-256color", "LANG": "C.UTF-8"},
                start_new_session=True, preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        except BaseException:
            os.close(self.master)
            shutil.rmtree(self.directory, ignore_errors=True)
            raise
        finally:
            os.close(slave)  # so that the master reads the end once the program has gone
        return self

    def __exit__(self, *exception):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.close(self.master)
        shutil.rmtree(self.directory, ignore_errors=True)

    @staticmethod
    def set_size(fd, rows, columns):
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))

    def resize(self, rows, columns):
        """A new size, as a terminal window gives it: the screen, the
        pseudo-terminal and SIGWINCH to the program."""
        self.screen.resize(rows, columns)
        self.set_size(self.master, rows, columns)
        os.kill(self.process.pid, signal.SIGWINCH)

    def gather(self, seconds):
        """Feeds what the program has written, waiting up to `seconds` for it."""
        if self.output_ended or not select.select([self.master], [], [], seconds)[0]:
            return
        try:
            data = os.read(self.master, 65536)
        except OSError:  # EIO: every descriptor of the terminal is closed
            data = b""
        if not data:
            self.output_ended = True
            return
        self.output += data
        # The program's question for the cursor shape (DECRQSS), which pyte
        # neither knows nor answers, as many terminals do not; the device
        # attributes' (DA1) it answers, as every terminal does.
        data = data.replace(SHAPE_QUESTION, b"")
        self.screen.feeding = data
        self.stream.feed(data)
        if self.screen.answers:
            os.write(self.master, "".join(self.screen.answers).encode())
            self.screen.answers.clear()

    def rows(self):
        return [row.rstrip(" ") for row in self.screen.display]

    def shown(self):
        return "\n".join(f"{number:2} |{row}" for number, row in enumerate(self.rows(), 1))

    def wait_until(self, condition, what):
        """Feeds the screen until `condition` holds; the case fails with `what`
        when it does not hold within GIVE_UP_SECONDS."""
        give_up = time.monotonic() + GIVE_UP_SECONDS
        while not condition():
            if time.monotonic() > give_up:
                self.test.fail(f"{what}: not so after {GIVE_UP_SECONDS} s; the screen:\n"
                               f"{self.shown()}\nthe output: {self.output!r}")
            self.gather(0.01)

    def waits_for_key(self):
        if self.process.poll() is not None:
            self.test.fail(f"the program ended with {self.process.returncode} instead of "
                           f"waiting for a key; the screen:\n{self.shown()}")
        return waits_without_limit(self.process.pid)

    def press(self, key):
        """Types one key once the program waits for it, then waits until it is read."""
        self.wait_until(self.waits_for_key, "the program waits for a key")
        data = key.encode()
        before = bytes_read_by(self.process.pid) or 0
        os.write(self.master, data)
        self.wait_until(lambda: self.process.poll() is not None
                        or (bytes_read_by(self.process.pid) or 0) >= before + len(data),
                        f"the program reads the key {key!r}")

    def type(self, keys):
        for key in keys:
            self.press(key)

    def expect_screen(self, rows, cursor, what):
        """Waits for the screen to show `rows` with the cursor at {x, y}, then
        compares, so that a failure names the rows that differ."""
        def seen():
            return [hex_location_hidden(row) for row in self.rows()]
        self.wait_until(lambda: seen() == rows and self.cursor() == cursor or self.output_ended,
                        f"{what}, the screen")
        self.test.assertEqual(seen(), rows, f"{what}, the rows")
        self.test.assertEqual(self.cursor(), cursor, f"{what}, the cursor {{x, y}}")

    def cursor(self):
        return self.screen.cursor.x, self.screen.cursor.y

    def wait_for_end(self):
        """Waits for the program to end and for all it wrote; gives its exit status."""
        self.wait_until(lambda: self.output_ended and self.process.poll() is not None,
                        "the program ends")
        return self.process.returncode

    def files(self):
        """Every file of the program's directory, byte for byte."""
        contents = {}
        for name in os.listdir(self.directory):
            with open(os.path.join(self.directory, name), "rb") as file:
                contents[name] = file.read()
        return contents

    def expect_modes_of_a_fresh_screen(self):
        screen, fresh = self.screen, pyte.Screen(COLUMNS, ROWS)
        def named(mode_set):
            return sorted(MODE_NAMES.get(mode, str(mode)) for mode in mode_set)
        self.test.assertFalse(screen.cursor.hidden, "the cursor is shown")
        self.test.assertIn(modes.DECAWM, screen.mode, "auto-wrap is on")
        margins = screen.margins and (screen.margins.top, screen.margins.bottom)
        self.test.assertIn(margins, (None, (0, ROWS - 1)), "the scroll region is the whole screen")
        self.test.assertEqual(named(screen.mode), named(fresh.mode), "the modes of a fresh screen")
        self.test.assertEqual(screen.cursor_style, 0, "the cursor has the terminal's own shape")
        self.test.assertEqual(screen.unknown, [], "sequences pyte does not know")


def replies(*lines):
    """The keys that answer prompts one after the other, each line with its Enter."""
    return "".join(line + ENTER for line in lines)


INSTRUCTION_ROWS = [
    "The file will create a Vote Subject File.  Max Question lines is",
    "10.  There can be no more then 76 characters, and each line must",
    "end with a return.  There can be no more then 15 possible answers",
    "No commas are allowed in the questions or answers.",
    "",
    "",
]
QUESTION_RULER = "[---------------------------------------------------------------------------]"
ANSWER_RULER = "[-----------------------------------------------------------------------------]"
KEY_LABELS = "1       2       3       4       5       6       7       8       9       10"


@dataclass
class Case:
    name: str
    keys: str  # typed one at a time
    status: int
    rows: list  # the 25 rows at the end, trailing blanks cut
    cursor: tuple  # {x, y} from 0 at the end
    files: dict  # the program's directory afterwards, file by file
    key_wait_cursor: tuple = None  # after "Hit any key to return to system", if it waits


CASES = [
    Case("the typical run of the README",
         replies("Best pizza", "2", "Which pizza", "do you like best", "", "Cheese", "Pepperoni",
                 "7"),
         0,
         INSTRUCTION_ROWS + [
             "TOPIC: ? Best pizza",
             "Number of Answers: 2",
             "",
             "Enter the question. (Return on a blank line quits)",
             "",
             "",
             QUESTION_RULER,
             "? Which pizza",
             "? do you like best",
             "?",
             "",
             "Now enter the  2  answers",
             ANSWER_RULER,
             "# 1 ? Cheese",
             "# 2 ? Pepperoni",
             "",
             "Number of the Vote File? 7",
             "",
             "",
         ],
         (0, 23),
         {"VOTE.U7": b"",
          "VOTE.S7": b" 0 \r\n 0 \r\n",
          "VOTE.P7": b" 2 \r\n 2 \r\nWhich pizza\r\ndo you like best\r\nCheese\r\nPepperoni\r\n",
          "VOTE": b"[7] - Best pizza\r\n"}),
    # 44 rows are written: the last 24 show above the key line, which stays.
    Case("ten question lines and fifteen answers scroll above the key line",
         CTRL_T + replies("Many", "15", *[f"question line {i}" for i in range(1, 11)],
                          *[f"answer {i}" for i in range(1, 16)], "15"),
         0,
         [
             "? question line 8",
             "? question line 9",
             "? question line 10",
             "",
             "Now enter the  15  answers",
             ANSWER_RULER,
             "# 1 ? answer 1",
             "# 2 ? answer 2",
             "# 3 ? answer 3",
             "# 4 ? answer 4",
             "# 5 ? answer 5",
             "# 6 ? answer 6",
             "# 7 ? answer 7",
             "# 8 ? answer 8",
             "# 9 ? answer 9",
             "# 10 ? answer 10",
             "# 11 ? answer 11",
             "# 12 ? answer 12",
             "# 13 ? answer 13",
             "# 14 ? answer 14",
             "# 15 ? answer 15",
             "",
             "Number of the Vote File? 15",
             "",
             KEY_LABELS,
         ],
         (0, 23),
         {"VOTE.U15": b"",
          "VOTE.S15": b" 0 \r\n" * 15,
          "VOTE.P15": b" 10 \r\n 15 \r\n"
                      b"question line 1\r\nquestion line 2\r\nquestion line 3\r\n"
                      b"question line 4\r\nquestion line 5\r\nquestion line 6\r\n"
                      b"question line 7\r\nquestion line 8\r\nquestion line 9\r\n"
                      b"question line 10\r\n"
                      b"answer 1\r\nanswer 2\r\nanswer 3\r\nanswer 4\r\nanswer 5\r\n"
                      b"answer 6\r\nanswer 7\r\nanswer 8\r\nanswer 9\r\nanswer 10\r\n"
                      b"answer 11\r\nanswer 12\r\nanswer 13\r\nanswer 14\r\nanswer 15\r\n",
          "VOTE": b"[15] - Many\r\n"}),
    Case("Ctrl-C at the topic",
         "hello" + CTRL_C,
         130,
         INSTRUCTION_ROWS + [
             "TOPIC: ? hello*Break*",
             "Hit any key to return to system",
         ] + [""] * 17,
         (0, 8),
         {},
         key_wait_cursor=(31, 7)),
    Case("an identifier with a dot",
         replies("T", "0", "", "1.2"),
         64,
         INSTRUCTION_ROWS + [
             "TOPIC: ? T",
             "Number of Answers: 0",
             "",
             "Enter the question. (Return on a blank line quits)",
             "",
             "",
             QUESTION_RULER,
             "?",
             "",
             "Now enter the  0  answers",
             ANSWER_RULER,
             "",
             "Number of the Vote File? 1.2",
             "",
             "Bad file name in module TALLYGEN at address XXXX:XXXX",
             "",
             "Hit any key to return to system",
             "",
             "",
         ],
         (0, 23),
         {},
         key_wait_cursor=(31, 22)),
]


class ProgramInPyte(unittest.TestCase):
    maxDiff = None

    def test_whole_runs(self):
        for case in CASES:
            with self.subTest(case.name), ProgramOnTerminal(self) as run:
                run.type(case.keys)
                if case.key_wait_cursor:
                    run.expect_screen(case.rows, case.key_wait_cursor, "at the key wait")
                    run.press("x")
                self.assertEqual(run.wait_for_end(), case.status, "the exit status")
                run.expect_screen(case.rows, case.cursor, "at the end")
                run.expect_modes_of_a_fresh_screen()
                self.assertEqual(run.files(), case.files, "the files written")

    def test_replies_and_reports_are_no_keys(self):
        """Replies and reports that a terminal sends unasked or late, typed
        between "ab" and "c" at the first prompt, leave "abc" and ring no bell."""
        replies_and_reports = [
            b"\x1b]11;rgb:0000/0000/0000\x1b\\", b"\x1b]11;rgb:0000/0000/0000\x07",
            b"\x1b]lterminal title\x1b\\", b"\x1bP>|XTerm(388)\x1b\\", b"\x1bP1$r2 q\x1b\\",
            b"\x1b_Gi=31;OK\x1b\\", b"\x1b[?2004;2$y", b"\x1b[24;80R", b"\x1b[M #!",
            b"\x1b[M \xc2\xa0!", b"\x1b[<0;12;5M", b"\x1b[32;12;5M", b"\x1b[I", b"\x1b[O",
            b"\x1b[97;1:3u", b"\x1b[1;1:3D", b"\xc2\x9b24;80R", b"\x9b24;80R",
        ]
        for reply in replies_and_reports:
            with self.subTest(reply=reply), ProgramOnTerminal(self) as run:
                run.type("ab")
                shown = len(run.output)
                os.write(run.master, reply)
                run.press("c")
                row = INSTRUCTION_ROWS + ["TOPIC: ? abc"] + [""] * 18
                run.expect_screen(row, (12, 6), "after the reply")
                self.assertNotIn(b"\x07", run.output[shown:], "a bell")

    def test_state_left_by_another_program(self):
        """Insert mode, reverse video, a hidden cursor, the line-drawing set as
        G0 or as G1 shifted in, and left and right margins left on by another
        program change nothing: the typical run shows as ever, the cursor
        shows at each prompt, no cell is drawn in reverse, and the end leaves
        the modes of a fresh screen, with the ASCII set in use."""
        typical = CASES[0]
        for left_on in [b"\x1b[4h\x1b[7m\x1b[?25l", b"\x1b(0", b"\x1b)0\x0e",
                        b"\x1b[?69h\x1b[10;70s"]:
            with self.subTest(left_on=left_on), ProgramOnTerminal(self, left_on) as run:
                # What the program wrote before it waits may still be on its way.
                run.wait_until(lambda: run.waits_for_key() and not run.screen.cursor.hidden
                               and LEFT_RIGHT_MARGIN_MODE not in run.screen.mode,
                               "the cursor shows at the first prompt, with no margins")
                run.type(typical.keys[:-1])
                run.wait_until(lambda: run.waits_for_key() and not run.screen.cursor.hidden,
                               "the cursor shows at the last prompt")
                run.type(typical.keys[-1])
                run.expect_screen(typical.rows, typical.key_wait_cursor or typical.cursor,
                                  "the typical run")
                self.assertEqual(run.wait_for_end(), typical.status, "the exit status")
                reversed_cells = [(y, x) for y, line in run.screen.buffer.items()
                                  for x, cell in line.items() if cell.reverse]
                self.assertEqual(reversed_cells, [], "cells drawn in reverse")
                run.expect_modes_of_a_fresh_screen()
                self.assertEqual(run.screen.charset, 0, "G0 in use")
                self.assertEqual(run.screen.g0_charset, pyte.charsets.LAT1_MAP, "G0 is ASCII")
                self.assertEqual(run.files(), typical.files, "the files written")

    def test_resize(self):
        """The screen keeps its 80 x 25: a larger window shows it at the top
        left, a smaller one the part that holds the cursor, and back at
        80 x 25 it is exactly the screen again; the run ends as usual."""
        typical = CASES[0]
        at_question = INSTRUCTION_ROWS + typical.rows[6:13] + ["?"]
        with ProgramOnTerminal(self) as run:
            run.type(replies("Best pizza", "2"))
            run.expect_screen(at_question + [""] * 11, (2, 13), "at the question")
            run.resize(30, 100)
            run.expect_screen(at_question + [""] * 16, (2, 13), "grown between answers")
            run.type(replies("Which pizza") + "do you")
            typed = at_question[:-1] + ["? Which pizza", "? do you"]
            run.expect_screen(typed + [""] * 15, (8, 14), "grown, typed")
            run.resize(12, 60)
            run.expect_screen([row[:60].rstrip(" ") for row in typed[3:15]], (8, 11),
                              "shrunk while editing")
            run.resize(25, 80)
            run.expect_screen(typed + [""] * 10, (8, 14), "back at 80 x 25")
            run.type(" like best\r" + replies("", "Cheese", "Pepperoni", "7"))
            self.assertEqual(run.wait_for_end(), 0, "the exit status")
            run.expect_screen(typical.rows, typical.cursor, "at the end")
            run.expect_modes_of_a_fresh_screen()
            self.assertEqual(run.files(), typical.files, "the files written")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    if platform.machine() not in POLL_CALLS:
        sys.exit(f"no poll system call numbers for {platform.machine()}")
    unittest.main(verbosity=2)
