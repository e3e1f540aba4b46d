#!/usr/bin/python3
"""Reads an iCalendar file with Python's icalendar and prints its events as JSON:
a list of {uid, summary, description, start, end, allday}."""
import json
import sys

import icalendar

with open(sys.argv[1], "rb") as f:
    calendar = icalendar.Calendar.from_ical(f.read())
events = []
for event in calendar.walk("VEVENT"):
    start = event.decoded("DTSTART")
    end = event.decoded("DTEND")
    events.append({
        "uid": str(event.get("UID")),
        "summary": str(event.get("SUMMARY")),
        "description": str(event.get("DESCRIPTION", "")),
        "start": start.isoformat(),
        "end": end.isoformat(),
        "allday": not hasattr(start, "hour"),
    })
json.dump({"name": str(calendar.get("X-WR-CALNAME")), "events": events}, sys.stdout,
          ensure_ascii=False)
