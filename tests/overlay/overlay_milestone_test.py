"""The in-game menu over a guest's test card in the real window, driven by XTEST key presses.

Boots the endless sample guest in a 1280x720 window on an X server of its own, presses the menu key with xdotool,
switches tabs with E, toggles a row by keyboard navigation, closes the menu with Escape and closes the window. Root
window screenshots (ImageMagick's import) show the menu centred at the size the scale gives (570 x 510 at 720
lines), the card untouched around it, the card alone after Escape; the settings file holds the changed row and the
last tab."""
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

import numpy
from PIL import Image

BUILD = pathlib.Path(os.environ["ZELTOR_BUILD_DIR"])
GUEST = BUILD / "guests" / "sample_endless.bin"
ZELTOR = BUILD / "zeltor"
X11_TOOL = BUILD / "tests" / "gpu" / "x11_window_tool"
WIDTH, HEIGHT = 1280, 720
# (760, 680) at scale 0.75, centred.
MENU = (640 - 285, 360 - 255, 640 + 285, 360 + 255)


def window_origin(window):
    shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], check=True, capture_output=True,
                           text=True).stdout
    values = dict(line.split("=", 1) for line in shell.split())
    return int(values["X"]), int(values["Y"])


def screenshot(scratch, name, origin):
    """The root window as the X server shows it, cut to the game window."""
    path = pathlib.Path(scratch) / f"{name}.png"
    subprocess.run(["import", "-window", "root", str(path)], check=True)
    x, y = origin
    return numpy.asarray(Image.open(path).convert("RGB"), dtype=numpy.int16)[y : y + HEIGHT, x : x + WIDTH]


def xdotool(*arguments):
    subprocess.run(["xdotool", *arguments], check=True, capture_output=True)


class OverlayMilestone(unittest.TestCase):
    def setUp(self):
        self.user = pathlib.Path(tempfile.mkdtemp(prefix="zeltor-overlay-"))
        self.addCleanup(shutil.rmtree, self.user, True)
        self.config = self.user / "zeltor.ini"
        self.config.write_text("rcas=0\nmenu_tab=0\nasync_shaders=1\n")
        env = dict(os.environ, ZELTOR_WINDOW_SIZE=f"{WIDTH}x{HEIGHT}", ZELTOR_GPU_USER_DIR=str(self.user),
                   ZELTOR_CONFIG=str(self.config), ZELTOR_VK_VALIDATION="1",
                   VK_LAYER_ENABLES="VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT",
                   VK_LAYER_DEBUG_ACTION="VK_DBG_LAYER_ACTION_LOG_MSG")
        self.process = subprocess.Popen([str(ZELTOR), str(GUEST), "--user", str(self.user)], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, env=env, text=True)
        self.addCleanup(self.stop)
        # Read on a thread of its own, so that a full pipe never stalls the program.
        self.lines = []
        shown = threading.Event()

        def drain():
            for line in self.process.stdout:
                self.lines.append(line)
                if "sample: first flip shown" in line:
                    shown.set()

        self.reader = threading.Thread(target=drain, daemon=True)
        self.reader.start()
        self.assertTrue(shown.wait(timeout=120), "".join(self.lines))
        self.window = subprocess.run(["xdotool", "search", "--sync", "--pid", str(self.process.pid), "--name", "."],
                                     check=True, capture_output=True, text=True).stdout.split()[-1]
        xdotool("windowfocus", "--sync", self.window)
        self.origin = window_origin(self.window)
        time.sleep(1.0)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if getattr(self, "reader", None) is not None:
            self.reader.join(timeout=10)
        self.process.stdout.close()

    def press(self, key):
        xdotool("key", "--window", self.window, key)

    def shown_after(self, scratch, name, previous, done):
        """Screenshots until `done(shot)` holds (a loaded CPU device may take a while to show a key's effect)."""
        deadline = time.monotonic() + 30
        while True:
            shot = screenshot(scratch, name, self.origin)
            if done(shot) or time.monotonic() > deadline:
                return shot
            time.sleep(0.2)

    def settled(self, scratch, name, shot, differs):
        """Screenshots until two in a row are the same: a key's effect may take more than one frame (a new tab
        takes its navigation focus a frame after it is drawn), and the next key must not race it."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            time.sleep(0.2)
            following = screenshot(scratch, name, self.origin)
            if not differs(following, shot):
                return following
            shot = following
        return shot

    def test_menu_keys_drive_the_menu_over_the_card(self):
        differs = lambda a, b: bool((numpy.abs(a - b).max(axis=2) > 2).any())
        with tempfile.TemporaryDirectory() as scratch:
            card = screenshot(scratch, "card", self.origin)
            self.assertGreater(int(card.max()), 200, "the card is up")

            self.press("Insert")
            menu = self.shown_after(scratch, "menu", card, lambda shot: differs(shot, card))
            # One more frame: the first frames of a window settle its size.
            time.sleep(0.5)
            menu = screenshot(scratch, "menu", self.origin)
            left, top, right, bottom = MENU
            changed = numpy.abs(menu - card).max(axis=2) > 2
            rows, columns = numpy.nonzero(changed)
            self.assertGreater(len(rows), 0, "the menu is drawn")
            # The menu's bounding box is where the scale puts it; everything else is the card. The software
            # cursor appears only with mouse motion, which XTEST key presses do not make.
            self.assertLessEqual(abs(int(columns.min()) - left), 2)
            self.assertLessEqual(abs(int(columns.max()) + 1 - right), 2)
            self.assertLessEqual(abs(int(rows.min()) - top), 2)
            self.assertLessEqual(abs(int(rows.max()) + 1 - bottom), 2)
            self.assertFalse(changed[: top - 2].any() or changed[bottom + 2 :].any())
            self.assertFalse(changed[:, : left - 2].any() or changed[:, right + 2 :].any())

            # E twice to the Performance tab; Down to its third row, the background-shader switch; Space flips it.
            # Every key moves the tab or the navigation highlight, so each shows as a change.
            previous = menu
            for key in ("e", "e", "Down", "Down", "Down", "space"):
                self.press(key)
                shown = self.shown_after(scratch, f"key-{key}", previous, lambda shot: differs(shot, previous))
                self.assertTrue(differs(shown, previous), f"{key} changed the menu")
                previous = self.settled(scratch, f"key-{key}", shown, differs)

            self.press("Escape")
            after = self.shown_after(scratch, "after", previous,
                                     lambda shot: int(numpy.abs(shot - card).max()) <= 1)
            self.assertLessEqual(int(numpy.abs(after - card).max()), 1, "the card alone after Escape")

        text = self.config.read_text()
        self.assertRegex(text, r"(?m)^async_shaders=0$", text)
        self.assertRegex(text, r"(?m)^menu_tab=2$", text)

        # The window's close request ends the guest.
        subprocess.run([str(X11_TOOL), "close", self.window], check=True, capture_output=True)
        status = self.process.wait(timeout=60)
        self.reader.join(timeout=10)
        output = "".join(self.lines)
        self.assertEqual(status, 0, output)
        self.assertIn("Overlay: menu ready (Insert or R3+L2)\n", output)
        # Every error and warning the validation layer printed ("Validation Error: [ id ] ..."); with
        # VK_LAYER_DEBUG_ACTION naming the log action alone, it prints them beside the program's own messenger.
        found = set(re.findall(r"(?m)^Validation [\w ]+: \[ (\S+) \]", output))
        self.assertEqual(sorted(found), [], output)


if __name__ == "__main__":
    unittest.main()
