"""The cells of the loss ledger still silent: (source folder, target) ->
the table.field cells a round trip may change without a report. Written by
`bench/loss_ledger.py --write-known`; mending a writer shrinks it."""

KNOWN_SILENT = {
}

# The distribution writers' (OpenDSS, PMD, BMOPF): the same, over the test
# data's OpenDSS scripts and their PMD and BMOPF documents.
KNOWN_SILENT_DIST = {
}

# Outputs that do not read back: (sample, target).
KNOWN_UNREADABLE = set()
