#!/usr/bin/env python3
"""Reference cases for the real-time clock, from Python's datetime and email.utils.

  rtc_cases.py cases        prints, with a fixed seed:
      I y mo d h mi s us tick weekday time_t filetime      a random instant of years 1 to 9999
      P tick text                                          a text and the UTC tick it names
  rtc_cases.py check FILE   reads lines "tick text" (our RFC 2822 output) and prints every line whose text
                            email.utils.parsedate_to_datetime reads as another instant
"""
import datetime as dt
import email.utils
import random
import sys

EPOCH1 = dt.datetime(1, 1, 1, tzinfo=dt.timezone.utc)
EPOCH1970 = dt.datetime(1970, 1, 1, tzinfo=dt.timezone.utc)
EPOCH1601 = dt.datetime(1601, 1, 1, tzinfo=dt.timezone.utc)


def tick(d):
    delta = d - EPOCH1
    return (delta.days * 86400 + delta.seconds) * 1000000 + delta.microseconds


def random_instant(rng, first=1, last=9999):
    y = rng.randint(first, last)
    start = dt.datetime(y, 1, 1, tzinfo=dt.timezone.utc)
    end = dt.datetime(y + 1, 1, 1, tzinfo=dt.timezone.utc) if y < 9999 else dt.datetime.max.replace(tzinfo=dt.timezone.utc)
    span = tick(end) - tick(start)
    return start + dt.timedelta(microseconds=rng.randrange(span))


def random_zone(rng):
    minutes = rng.randint(-14 * 60, 14 * 60)
    return dt.timezone(dt.timedelta(minutes=minutes))


def cases():
    rng = random.Random(2109)
    for _ in range(2000):
        d = random_instant(rng)
        seconds = (d - EPOCH1970) // dt.timedelta(seconds=1)
        time_t = max(0, seconds)
        filetime = max(0, (tick(d) - tick(EPOCH1601)) * 10)
        weekday = (d.weekday() + 1) % 7
        print("I", d.year, d.month, d.day, d.hour, d.minute, d.second, d.microsecond, tick(d), weekday, time_t,
              filetime)
    for _ in range(500):
        # Local times whose UTC instant stays inside years 1 to 9999.
        local = random_instant(rng, 2, 9998).replace(tzinfo=None)
        zone = random_zone(rng)
        d = local.replace(tzinfo=zone)
        form = rng.randrange(6)
        if form == 0:
            text = d.isoformat()
        elif form == 1:
            text = d.isoformat(sep=" ", timespec="seconds")
        elif form == 2:
            text = d.isoformat(sep="t", timespec="milliseconds")
        elif form == 3:
            # More than six fraction digits: the rest are read and ignored.
            text = d.isoformat(timespec="microseconds")
            text = text[:26] + "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 5))) + text[26:]
        elif form == 4:
            text = d.replace(tzinfo=None).isoformat(timespec="seconds") + rng.choice("Zz")
            d = local.replace(tzinfo=dt.timezone.utc)
        else:
            text = d.isoformat(timespec="seconds")
        if form in (1, 4, 5):
            d = d.replace(microsecond=0)
        if form == 2:
            d = d.replace(microsecond=d.microsecond // 1000 * 1000)
        print("P", tick(d), text)
    for _ in range(300):
        local = random_instant(rng, 1000, 9998).replace(microsecond=0, tzinfo=None)
        if rng.randrange(3) == 0:
            d = local.replace(tzinfo=dt.timezone.utc)
            text = email.utils.format_datetime(d, usegmt=True)
        else:
            d = local.replace(tzinfo=random_zone(rng))
            text = email.utils.format_datetime(d)
        print("P", tick(d), text)


def check(path):
    bad = 0
    with open(path) as f:
        for line in f:
            t, text = line.rstrip("\n").split(" ", 1)
            got = email.utils.parsedate_to_datetime(text)
            if tick(got) != int(t):
                print("mismatch:", t, text, tick(got))
                bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    if sys.argv[1] == "cases":
        cases()
    else:
        sys.exit(check(sys.argv[2]))
