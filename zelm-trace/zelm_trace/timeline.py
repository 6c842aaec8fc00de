"""zelm-trace timeline: the run against time as an SVG picture.

The picture, top to bottom: the wheel's position as each status read
reported it (a step line), a band for each span the homing and the moving
flag read set, a tick for each status read (a failed read in red), and the
time axis. A failure is a red line across it all, with the program's
message. Every part is a group with an id, for tests and for styles."""

import xml.etree.ElementTree as ET

from .run import analyse

WIDTH, HEIGHT = 960, 380
LEFT, RIGHT = 70, 20
POSITION_TOP, POSITION_BOTTOM = 40, 200
FLAG_ROWS = {"homing": (220, 240), "moving": (250, 270)}
TICKS_TOP, TICKS_BOTTOM = 285, 300
AXIS_Y = 315
SVG = "http://www.w3.org/2000/svg"


def _axis_step(span):
    """A round step that gives five to ten labels over the span."""
    step = 1e-3
    while span / step > 10:
        for factor in (2, 2.5, 2):
            step *= factor
            if span / step <= 10:
                break
    return step


def timeline(records, title="zelm-exerciser run"):
    """The picture as SVG text."""
    run = analyse(records)
    start = run.start
    span = max(run.end - start, 1e-3)
    plot_width = WIDTH - LEFT - RIGHT

    def x(time):
        return round(LEFT + (time - start) / span * plot_width, 2)

    reads = run.status_reads
    shown = [r for r in reads if r.contents is not None]
    highest = max([1] + [r.contents["position"] for r in shown])
    lowest = min([0] + [r.contents["position"] for r in shown])

    def y(position):
        scale = (POSITION_BOTTOM - POSITION_TOP) / max(highest - lowest, 1)
        return round(POSITION_BOTTOM - (position - lowest) * scale, 2)

    svg = ET.Element("svg", xmlns=SVG, width=str(WIDTH), height=str(HEIGHT),
                     viewBox=f"0 0 {WIDTH} {HEIGHT}", style="font: 12px sans-serif")
    ET.SubElement(svg, "title").text = title
    ET.SubElement(svg, "rect", width=str(WIDTH), height=str(HEIGHT), fill="white")

    axes = ET.SubElement(svg, "g", id="axes", stroke="black")
    ET.SubElement(axes, "line", {"class": "axis time-axis", "x1": str(LEFT), "y1": str(AXIS_Y),
                                 "x2": str(WIDTH - RIGHT), "y2": str(AXIS_Y)})
    ET.SubElement(axes, "line", {"class": "axis position-axis", "x1": str(LEFT),
                                 "y1": str(POSITION_TOP), "x2": str(LEFT),
                                 "y2": str(POSITION_BOTTOM)})
    step = _axis_step(span)
    at = 0.0
    while at <= span + 1e-9:
        ET.SubElement(axes, "line", {"class": "time-tick", "x1": str(x(start + at)),
                                     "y1": str(AXIS_Y), "x2": str(x(start + at)),
                                     "y2": str(AXIS_Y + 5)})
        label = ET.SubElement(axes, "text", {"class": "time-label", "x": str(x(start + at)),
                                             "y": str(AXIS_Y + 18), "text-anchor": "middle",
                                             "stroke": "none"})
        label.text = f"{at:g} s"
        at += step
    labelled = range(lowest, highest + 1) if highest - lowest <= 12 else (lowest, highest)
    for position in labelled:
        label = ET.SubElement(axes, "text", {"class": "position-label", "x": str(LEFT - 6),
                                             "y": str(y(position) + 4), "text-anchor": "end",
                                             "stroke": "none"})
        label.text = str(position)
    # Upright, the position row's name would run into the labels of its
    # longest (negative) positions: it stands on its side by the edge.
    middle = (POSITION_TOP + POSITION_BOTTOM) / 2
    label = ET.SubElement(axes, "text", {"class": "row-label", "x": "14", "y": str(middle),
                                         "text-anchor": "middle", "stroke": "none",
                                         "transform": f"rotate(-90 14 {middle})"})
    label.text = "position"
    for name, text_y in (("homing", FLAG_ROWS["homing"][0] + 14),
                         ("moving", FLAG_ROWS["moving"][0] + 14),
                         ("reads", TICKS_TOP + 12)):
        label = ET.SubElement(axes, "text", {"class": "row-label", "x": "4", "y": str(text_y),
                                             "stroke": "none"})
        label.text = name

    if shown:
        points = []
        for record in shown:
            if points:
                points.append(f"{x(record.time)},{points[-1].split(',')[1]}")
            points.append(f"{x(record.time)},{y(record.contents['position'])}")
        points.append(f"{x(run.end)},{points[-1].split(',')[1]}")
        ET.SubElement(svg, "polyline", {"id": "position", "class": "position",
                                        "points": " ".join(points), "fill": "none",
                                        "stroke": "#1f5fbf", "stroke-width": "2"})

    for flag, (top, bottom) in FLAG_ROWS.items():
        group = ET.SubElement(svg, "g", id=flag, fill="#f0a030" if flag == "homing" else "#30a060")
        # One band per span of reads that showed the flag set, to the read
        # that showed it clear (or the end).
        spans, since = [], None
        for record in shown:
            if record.contents[flag] != 0 and since is None:
                since = record.time
            elif record.contents[flag] == 0 and since is not None:
                spans.append((since, record.time))
                since = None
        if since is not None:
            spans.append((since, run.end))
        for begin, until in spans:
            ET.SubElement(group, "rect", {"class": f"flag {flag}", "x": str(x(begin)),
                                          "y": str(top),
                                          "width": str(max(x(until) - x(begin), 0.5)),
                                          "height": str(bottom - top)})

    ticks = ET.SubElement(svg, "g", id="status-reads", stroke="#555")
    for record in reads:
        bad = record.contents is None
        ET.SubElement(ticks, "line", {"class": "status-read" + (" failed" if bad else ""),
                                      "x1": str(x(record.time)), "y1": str(TICKS_TOP),
                                      "x2": str(x(record.time)), "y2": str(TICKS_BOTTOM),
                                      **({"stroke": "red"} if bad else {})})

    if run.failure:
        failure = ET.SubElement(svg, "g", id="failure", stroke="red", fill="red")
        at_x = str(x(run.failure.record.time))
        ET.SubElement(failure, "line", {"class": "failure", "x1": at_x, "y1": str(POSITION_TOP - 10),
                                        "x2": at_x, "y2": str(AXIS_Y), "stroke-width": "2"})
        text = ET.SubElement(failure, "text", {"class": "failure-message", "x": at_x,
                                               "y": str(POSITION_TOP - 14), "stroke": "none",
                                               "text-anchor": "end" if float(at_x) > WIDTH / 2
                                               else "start"})
        text.text = f"{run.failure.message} (line {run.failure.record.number})"

    ET.indent(svg)
    return ET.tostring(svg, encoding="unicode") + "\n"
