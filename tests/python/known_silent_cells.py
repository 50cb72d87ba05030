"""The cells of the loss ledger still silent: (source folder, target) ->
the table.field cells a round trip may change without a report. Written by
`bench/loss_ledger.py --write-known`; mending a writer shrinks it."""

KNOWN_SILENT = {
    # CGMES writer
    ('cgmes', 'cgmes'): {
        'transformers_3w.windings',
    },
    ('iidm', 'cgmes'): {
        'branches.c_rating_a',
        'branches.c_rating_b',
        'branches.c_rating_c',
        # boundaryLine: transformer NHV2_NLOAD's flows (pf 600.87, qf 274.38, pt -600,
        # qt -200) read back as none.
        'branches.pf',
        'branches.pt',
        'branches.qf',
        'branches.qt',
        'branches.rate_a',
        'branches.rate_b',
        'branches.rate_c',
        'buses.va',
        'buses.vm',
        'generators.vg',
    },
    ('powermodels-json', 'cgmes'): {
        'branches.c_rating_a',
        'branches.c_rating_b',
        'branches.c_rating_c',
    },
    # IIDM writers
    ('iidm', 'jiidm'): {
        'buses.va',
        'buses.vm',
    },
    ('iidm', 'xiidm'): {
        'buses.va',
        'buses.vm',
    },
}

# Outputs that do not read back: (sample, target).
KNOWN_UNREADABLE = set()
