# SPDX-License-Identifier: GPL-3.0-or-later
# What varnel-cli's JSON records must say of a directory entry, as python3-olefile reads it.
"""Shared by the checks of `ls --json` and `check --json` in check-cli-outputs.sh."""


def iso(t):
    """A FILETIME as olefile gives it, in the JSON's form (whole seconds, UTC); None stays None."""
    return None if t is None else t.replace(microsecond=0).strftime("%Y-%m-%dT%H:%M:%SZ")


def check_record(mine, entry, what):
    """Asserts that the JSON record `mine` gives the entry's CLSID, times and index."""
    assert mine["clsid"] == (entry.clsid or "00000000-0000-0000-0000-000000000000"), (what, mine["clsid"], entry.clsid)
    assert mine["created"] == iso(entry.getctime()), (what, mine["created"], entry.getctime())
    assert mine["modified"] == iso(entry.getmtime()), (what, mine["modified"], entry.getmtime())
    assert mine["index"] == entry.sid, (what, mine["index"], entry.sid)
