"""zelm-trace timeline and page on runs of the real program: the desk run, a
homing that never ends (the program with a 200 ms limit gives up), a
refused move, a run stopped by SIGINT during homing, a library of the
tests' own that crashes in its first move behind the recorder, and a run
of an hour (a trace written at the program's times: long_trace.py). Each
picture is read by an XML parser; each page is read back by zelm-trace and
shown in a headless browser: the DOM it built, the picture's labels as it
lays them out, a screenshot. Without a browser (chromium on PATH, or CHROMIUM) the
rest runs and the test ends as skipped (77).

  test_timeline_and_page.py --bin-dir DIR --tool ZELM_TRACE --recorder-dir DIR
      --misbehaving LIBRARY [--screenshots DIR]
"""

import argparse
import html.parser
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET
import zlib
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import long_trace  # noqa: E402

SVG = "{http://www.w3.org/2000/svg}"
SKIPPED = 77
ARGS = None

# What each run must show: how it ended, its verdict, the filter count the
# position axis ends at, and the checks that tell its story.
RUNS = {
    "desk": ("passed", r"Passed: the wheel homed in 1\.\d s and reached all 5 positions", 5,
             {"Homing ends within the limit": "passed", "Each move ends at its target": "passed",
              "Every name ends within its slot": "passed"}),
    "stuck": ("gave-up", r"Failed: the wheel did not finish homing within 200 ms \(homing "
              r"still set after \d+ ms and \d+ status reads\)", 5,
              {"Homing ends within the limit": "failed",
               "Homing leaves the wheel homed": "not reached"}),
    "refused": ("failed", r"Failed: the library refused to move the wheel to position 3 "
                r"\(move_zelm returned 7\)", 5,
                {"Each move is accepted": "failed", "Each move ends at its target": "not reached",
                 "Every name ends within its slot": "not reached"}),
    "stopped": ("stopped", r"The run was stopped during homing, \d+ ms into it; the program "
                r"reported no failure", 5, {"Homing ends within the limit": "not reached"}),
    "crash": ("crashed", r"The library crashed while moving to position 3 \(move_zelm\(wheel, "
              r"3\): signal SIGSEGV\)", 3,
              {"Homing ends within the limit": "passed",
               "Each move ends at its target": "not reached"}),
    "hour": ("passed", r"Passed: the wheel homed in 50\.0 s and reached all 64 positions", 64,
             {"Each move ends at its target": "passed"}),
}
# The limit of the program that made each run, where it is not the 60 s.
WAIT_LIMITS = {"stuck": ["--wait-limit", "0.2"]}

LEGEND = ["position read", "move target", "wait, from its call to its end", "homing flag set",
          "moving flag set"]
# The verdict's background on the page, by how the run ended.
VERDICT_COLOURS = {"passed": (0xe8, 0xf5, 0xe9), "failed": (0xfd, 0xec, 0xea),
                   "gave-up": (0xfd, 0xec, 0xea), "crashed": (0xfd, 0xec, 0xea),
                   "stopped": (0xff, 0xf4, 0xe0)}


def environment(**settings):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELM_")}
    env.update({k: str(v) for k, v in settings.items()})
    return env


def start(program="zelm-exerciser", **settings):
    return subprocess.Popen([str(Path(ARGS.bin_dir) / program)], env=environment(**settings),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def simulated(work, name, scenario=None, program="zelm-exerciser"):
    settings = {"ZELM_SIM_TRACE": work / f"{name}.trace"}
    if scenario is not None:
        (work / f"{name}.json").write_text(json.dumps(scenario))
        settings["ZELM_SIM_SCENARIO"] = work / f"{name}.json"
    return work / f"{name}.trace", start(program, **settings)


def tool(*args, env=None):
    return subprocess.run([ARGS.tool, *map(os.fsencode, map(str, args))], capture_output=True,
                          timeout=120, env=env)


def report_of(path, limit=()):
    return tool("report", *limit, path).stdout.decode()


def section(report, title):
    return report.split(f"\n{title}\n", 1)[1].split("\n\n", 1)[0].splitlines()


def report_checks(report):
    """(name, result) of each check, as the report words them."""
    return [(line[18:].split(": ", 1)[0], line[2:18].strip().lower())
            for line in section(report, "Checks") if not line.startswith(" " * 18)]


def shown_date(trace):
    """The header's date as the picture and the page show it."""
    date = re.search(r" date=(\S+)", Path(trace).read_text().splitlines()[0]).group(1)
    return f"{date[:10]} {date[11:19]} {date[19:]}"


# ---- The page as a browser built it: a small DOM from its HTML ------------------------

class node:
    def __init__(self, tag, attributes):
        self.tag, self.attributes, self.children = tag, attributes, []

    def text(self):
        return "".join(c if isinstance(c, str) else c.text() for c in self.children)

    def all(self, tag=None, **attributes):
        for child in self.children:
            if isinstance(child, str):
                continue
            if (tag is None or child.tag == tag) and all(
                    v in (child.attributes.get(k.rstrip("_")) or "").split()
                    for k, v in attributes.items()):
                yield child
            yield from child.all(tag, **attributes)

    def one(self, tag=None, **attributes):
        found = list(self.all(tag, **attributes))
        assert len(found) == 1, (tag, attributes, len(found))
        return found[0]


class dom_reader(html.parser.HTMLParser):
    VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
            "source", "track", "wbr"}

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.root = node("#document", {})
        self.path = [self.root]
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attributes):
        made = node(tag, dict(attributes))
        self.path[-1].children.append(made)
        if tag not in self.VOID:
            self.path.append(made)

    def handle_startendtag(self, tag, attributes):
        self.path[-1].children.append(node(tag, dict(attributes)))

    def handle_endtag(self, tag):
        for depth in range(len(self.path) - 1, 0, -1):
            if self.path[depth].tag == tag:
                del self.path[depth:]
                return

    def handle_data(self, data):
        self.path[-1].children.append(data)


# ---- A screenshot's pixels: PNG read with zlib and struct ------------------------------

def png_rows(path, most_rows):
    """The first `most_rows` rows of an 8-bit, non-interlaced PNG, as bytes of
    RGB(A) pixels, and the number of channels."""
    data = Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, compressed, header = 8, [], None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", data[at + 8:at + 8 + length])
        elif kind == b"IDAT":
            compressed.append(data[at + 8:at + 8 + length])
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and interlace == 0 and colour in (2, 6), header
    channels = 3 if colour == 2 else 4
    stride = width * channels
    raw = zlib.decompressobj().decompress(b"".join(compressed), (stride + 1) * most_rows)
    rows, prior = [], bytearray(stride)
    for y in range(min(height, most_rows)):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, corner = prior[i], prior[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                guess = left + up - corner
                nearest = min((abs(guess - left), 0, left), (abs(guess - up), 1, up),
                              (abs(guess - corner), 2, corner))[2]
                line[i] = (line[i] + nearest) & 255
        rows.append(bytes(line))
        prior = line
    return rows, channels


def colours(rows, channels):
    seen = set()
    for row in rows:
        seen.update(row[i:i + 3] for i in range(0, len(row), channels))
    return seen


# ---- The browser -------------------------------------------------------------------------

def find_browser():
    for name in (os.environ.get("CHROMIUM"), "chromium", "chromium-browser"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


def browse(browser, work, page, *mode):
    profile = Path(tempfile.mkdtemp(dir=work, prefix="profile-"))
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update",
             "--disable-sync", f"--user-data-dir={profile}"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    result = subprocess.run([browser, *flags, *mode, Path(page).resolve().as_uri()],
                            capture_output=True, timeout=120)
    shutil.rmtree(profile, ignore_errors=True)
    return result


# Lays the pictures out as the browser does and names every text that leaves
# its picture or overlaps another.
LAYOUT_SCRIPT = """
const faults = [];
let texts = 0;
for (const holder of document.querySelectorAll('div.picture')) {
  const frame = holder.querySelector('svg').getBoundingClientRect();
  const boxes = [];
  for (const text of holder.querySelectorAll('svg text')) {
    const box = text.getBoundingClientRect();
    if (box.width === 0) continue;
    texts++;
    const where = holder.dataset.name + ': "' + text.textContent + '"';
    if (box.left < frame.left - 0.5 || box.right > frame.right + 0.5 ||
        box.top < frame.top - 0.5 || box.bottom > frame.bottom + 0.5)
      faults.push(where + ' leaves the picture');
    for (const [other, seen] of boxes)
      if (box.left < seen.right - 0.5 && seen.left < box.right - 0.5 &&
          box.top < seen.bottom - 0.5 && seen.top < box.bottom - 0.5)
        faults.push(where + ' overlaps "' + other + '"');
    boxes.push([text.textContent, box]);
  }
}
document.getElementById('result').textContent = JSON.stringify({texts, faults});
"""


class TimelineAndPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temporary = tempfile.TemporaryDirectory()
        work = cls.work = Path(cls.temporary.name)
        stuck, stuck_run = simulated(work, "stuck", {"motion": {"homing_reads": "forever"}},
                                     program="zelm-exerciser-short-wait")
        desk, desk_run = simulated(work, "desk")
        refused, refused_run = simulated(work, "refused", {"results": {"move_zelm": {"3": 7}}})
        crash = work / "crash.trace"
        crash_run = start(LD_LIBRARY_PATH=ARGS.recorder_dir,
                          ZELM_RECORD_LIBRARY=ARGS.misbehaving, ZELM_RECORD_TRACE=crash,
                          ZELM_TEST_MISDEED="move_zelm segv")
        stopped, stopped_run = simulated(work, "stopped", {"motion": {"homing_ms": 5000}})
        deadline = time.monotonic() + 30
        while "home_zelm(" not in (stopped.read_text() if stopped.exists() else ""):
            assert time.monotonic() < deadline, "the stopped run never began homing"
            time.sleep(0.02)
        time.sleep(0.3)
        stopped_run.send_signal(signal.SIGINT)
        hour = work / "hour.trace"
        with open(hour, "w", encoding="ascii", newline="\n") as out:
            long_trace.hour(out)
        for run in (desk_run, refused_run, crash_run, stopped_run, stuck_run):
            run.wait(timeout=120)
        assert stopped_run.returncode == -signal.SIGINT, stopped_run.returncode
        # Killed by the signal; under AddressSanitizer, ended by its report.
        assert crash_run.returncode != 0, crash_run.returncode

        cls.runs = {}
        for name, trace in (("desk", desk), ("stuck", stuck), ("refused", refused),
                            ("stopped", stopped), ("crash", crash), ("hour", hour)):
            expected, limit = RUNS[name], WAIT_LIMITS.get(name, [])
            svg, page = work / f"{name}.svg", work / f"{name}.html"
            made = (tool("timeline", *limit, trace, "-o", svg),
                    tool("page", *limit, trace, "-o", page))
            assert [m.returncode for m in made] == [0, 0 if expected[0] == "passed" else 3], \
                [m.stderr for m in made]
            cls.runs[name] = dict(trace=trace, svg=svg, page=page, expected=expected,
                                  limit=limit, report=report_of(trace, limit))

    @classmethod
    def tearDownClass(cls):
        cls.temporary.cleanup()

    def test_each_picture_answers_first(self):
        for name, run in self.runs.items():
            kind, verdict, count, _ = run["expected"]
            with self.subTest(name):
                root = ET.parse(run["svg"]).getroot()
                trace_lines = run["trace"].read_text().splitlines()

                def text(id_):
                    lines = root.find(f".//*[@id='{id_}']").iter(f"{SVG}tspan")
                    return " ".join(line.text for line in lines)

                self.assertEqual(root.find(f"{SVG}title").text,
                                 f"zelm-exerciser run: {run['trace']}")
                self.assertIn(f"run of {shown_date(run['trace'])}", text("facts"))
                self.assertRegex(text("facts"), r"^wheel (ZW-2408-0117|MIS-1), ")
                self.assertRegex(text("verdict"), f"^{verdict}$")
                self.assertEqual(text("verdict"), run["report"].splitlines()[0])
                self.assertEqual(root.find(f".//*[@id='verdict']").get("class"), kind)

                legend = [t.text for t in root.find(f"{SVG}g[@id='legend']").iter(f"{SVG}text")]
                self.assertEqual(legend[:5], LEGEND)
                self.assertEqual("where the run ended" in legend, kind != "passed")
                end = root.find(f"{SVG}g[@id='end']")
                self.assertEqual(None if end is None else end.get("class"),
                                 None if kind == "passed" else kind)

                positions = [int(t.text) for t in root.iter(f"{SVG}text")
                             if t.get("class") == "position-label"]
                self.assertEqual((min(positions), max(positions)), (0, count))
                # Every move asked for, the refused one and the one the
                # library never returned from too: the recorder names each
                # call before it forwards it.
                targets = [int(t.get("data-target")) for t in root.iter(f"{SVG}line")
                           if t.get("class") == "target"]
                asked = (r" calling: move_zelm\(wheel, (\d+)\)$"
                         if any(" calling: " in line for line in trace_lines)
                         else r" move_zelm\(wheel, (\d+)\) = -?\d+$")
                self.assertEqual(targets, [int(m) for m in re.findall(
                    asked, "\n".join(trace_lines), re.M)])

                reads = sum(" get_zelm_status(wheel) = " in line for line in trace_lines)
                ticks = root.find(f"{SVG}g[@id='status-reads']")
                density = root.find(f"{SVG}g[@id='read-density']")
                if name in ("desk", "hour"):
                    # Two seconds of reads stay apart; an hour's cannot.
                    self.assertEqual(ticks is not None, name == "desk")
                if ticks is not None:
                    self.assertEqual(len(ticks), reads)
                    self.assertIn("status read", legend)
                else:
                    self.assertEqual(sum(int(r.get("data-reads")) for r in density), reads)
                    self.assertTrue(any(t.startswith("status reads per 2 px, up to ")
                                        for t in legend))
        self.assertLess(self.runs["hour"]["svg"].stat().st_size, 300_000)

    def test_a_control_byte_in_the_path(self):
        named = self.work / os.fsdecode(b"c\x01&<>.trace")
        shutil.copy(self.runs["desk"]["trace"], named)
        svg, page = self.work / "control.svg", self.work / "control.html"
        self.assertEqual([tool("timeline", named, "-o", svg).returncode,
                          tool("page", named, "-o", page).returncode], [0, 0])
        shown = f"{self.work}/c\\x01&<>.trace"
        self.assertEqual(ET.parse(svg).getroot().find(f"{SVG}title").text,
                         f"zelm-exerciser run: {shown}")
        document = dom_reader(page.read_text(encoding="utf-8")).root
        self.assertIn(f"'{shown}'", document.one("p", class_="sub").text())
        self.assertEqual(document.one("svg").one("title").text(),
                         f"zelm-exerciser run: {shown}")

    def test_counts_and_times_in_words(self):
        # A wait of exactly 1.25 s: half up, whatever a platform's printf
        # makes of the tie.
        tie = self.work / "tie.trace"
        with open(tie, "w", encoding="ascii", newline="\n") as out:
            run = long_trace.writer(out)
            for text in (long_trace.HEADER, long_trace.DEVICES, long_trace.OPEN,
                         long_trace.status(), long_trace.description(5), "home_zelm(wheel) = 0"):
                run.line(text)
            run.line(long_trace.status(homing=1), after_us=1_250_000)
            for text in long_trace.SHUTDOWN:
                run.line(text)
        page = self.work / "tie.html"
        self.assertEqual(tool("page", tie, "-o", page).returncode, 3)
        document = dom_reader(page.read_text(encoding="utf-8")).root
        self.assertEqual(document.one("p", id="outcome").text(), "The run was stopped during "
                         "homing, 1.3 s into it; the program reported no failure")
        # The misbehaving library's wheel homes at its first read.
        document = dom_reader(self.runs["crash"]["page"].read_text(encoding="utf-8")).root
        homing = next(row for row in document.all("tr", class_="check")
                      if "Homing ends within the limit" in row.text())
        self.assertRegex(homing.text(), r"homing ended after \d+ ms and 1 status read$")
        # A wait given up at the limit the program was given.
        document = dom_reader(self.runs["stuck"]["page"].read_text(encoding="utf-8")).root
        self.assertRegex(document.one("tr", class_="motion").text(),
                         r"still homing at the 200 ms limit$")

    def test_the_page_reads_back_as_its_trace(self):
        for name, run in self.runs.items():
            with self.subTest(name):
                trace, page, limit = str(run["trace"]), str(run["page"]), run["limit"]
                self.assertEqual(report_of(page, limit).replace(page, trace), run["report"])
                self.assertEqual(tool("scenario", *limit, page).stdout,
                                 tool("scenario", *limit, trace).stdout)
                again = self.work / "again.svg"
                tool("timeline", *limit, page, "-o", again)
                self.assertEqual(again.read_text().replace(page, trace), run["svg"].read_text())
        # No clock, zone or locale of the machine goes in.
        elsewhere = tool("page", self.runs["desk"]["trace"], "-o", "-",
                         env=environment(TZ="Pacific/Chatham", LC_ALL="de_DE.UTF-8"))
        self.assertEqual(elsewhere.stdout, self.runs["desk"]["page"].read_bytes())

    def test_in_a_browser(self):
        browser = find_browser()
        if browser is None:
            self.skipTest("no chromium on PATH, and CHROMIUM names none")
        shots = Path(ARGS.screenshots or self.work)
        shots.mkdir(parents=True, exist_ok=True)
        layout = self.work / "layout.html"
        layout.write_text(
            "<!DOCTYPE html><html><body>" + "".join(
                f'<div class="picture" data-name="{name}">{run["svg"].read_text()}</div>'
                for name, run in self.runs.items())
            + f'<pre id="result"></pre><script>{LAYOUT_SCRIPT}</script></body></html>')
        with ThreadPoolExecutor(max_workers=4) as pool:
            doms = {name: pool.submit(browse, browser, self.work, run["page"], "--dump-dom")
                    for name, run in self.runs.items()}
            pictures = {name: pool.submit(browse, browser, self.work, run["page"],
                                          f"--screenshot={shots / (name + '.png')}",
                                          "--window-size=1200,2000")
                        for name, run in self.runs.items()}
            laid_out = pool.submit(browse, browser, self.work, layout, "--dump-dom")

        result = json.loads(dom_reader(laid_out.result().stdout.decode()).root
                            .one("pre", id="result").text())
        self.assertEqual(result["faults"], [])
        self.assertGreaterEqual(result["texts"], 20 * len(self.runs))

        for name, run in self.runs.items():
            kind, verdict, _, checks = run["expected"]
            with self.subTest(name):
                built = doms[name].result()
                self.assertEqual(built.returncode, 0, built.stderr)
                document = dom_reader(built.stdout.decode()).root
                outcome = document.one("p", id="outcome")
                self.assertEqual(outcome.text(), run["report"].splitlines()[0])
                self.assertRegex(outcome.text(), f"^{verdict}$")
                self.assertEqual(outcome.attributes["class"], f"verdict {kind}")
                shown = []
                for row in document.one("section", id="checks").all("tr", class_="check"):
                    result_cell, name_cell, _ = (c for c in row.children if isinstance(c, node))
                    shown.append((name_cell.children[0], result_cell.text()))
                self.assertEqual(shown, report_checks(run["report"]))
                for check, result_word in checks.items():
                    self.assertIn((check, result_word), shown)
                lines = document.one("svg").one("text", id="verdict").all("tspan")
                self.assertEqual(" ".join(line.text() for line in lines), outcome.text())
                # Nothing from outside the page.
                for element in document.all():
                    self.assertNotIn(element.tag, {"script", "link", "img", "iframe", "object",
                                                   "embed", "video", "audio", "base"})
                    self.assertFalse({"src", "href", "xlink:href", "srcset", "data", "action",
                                      "poster"} & set(element.attributes), element.tag)
                    if element.tag == "style" or "style" in element.attributes:
                        css = element.text() + (element.attributes.get("style") or "")
                        self.assertNotRegex(css, r"url\(|@import")

                picture = pictures[name].result()
                self.assertEqual(picture.returncode, 0, picture.stderr)
                # The heading's band: the page's text and its verdict's colour.
                seen = colours(*png_rows(shots / f"{name}.png", 320))
                self.assertGreater(len(seen), 20)
                expected = VERDICT_COLOURS[kind]
                self.assertTrue(any(all(abs(a - b) <= 2 for a, b in zip(colour, expected))
                                    for colour in seen))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--bin-dir", "--tool", "--recorder-dir", "--misbehaving"):
        parser.add_argument(option, required=True)
    parser.add_argument("--screenshots", help="where to leave the screenshots")
    ARGS = parser.parse_args()
    outcome = unittest.main(argv=sys.argv[:1], exit=False).result
    # Each skip on a line of its own, for the list ctest prints after the run.
    for test, reason in outcome.skipped:
        print(f"skip {test._testMethodName}: {reason}")
    if not outcome.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIPPED if outcome.skipped else 0)
