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
        'branches.rate_a',
        'branches.rate_b',
        'branches.rate_c',
        'buses.base_kv',
        'buses.kind',
        'buses.va',
        'buses.vm',
        'generators.buses',
        'generators.vg',
        'loads.buses',
        'loads.p',
        'loads.q',
        'shunts.b',
        'shunts.in_service',
        'shunts.section_count',
    },
    ('pandapower-json', 'cgmes'): {
        'branches.b',
        'branches.b_fr',
        'branches.b_to',
        'branches.buses',
        'branches.r',
        'branches.rate_a',
        'branches.tap',
        'branches.x',
        'buses.base_kv',
        'buses.kind',
        'buses.vmax',
        'generators.buses',
        'generators.pg',
        'generators.pmax',
        'generators.qmax',
        'generators.qmin',
        'generators.vg',
        'loads.buses',
        'loads.p',
        'loads.q',
        'shunts.b',
        'shunts.buses',
        'buses.va',
    },
    ('powermodels-json', 'cgmes'): {
        'branches.c_rating_a',
        'branches.c_rating_b',
        'branches.c_rating_c',
    },
    # PyPSA writer
    ('generated', 'pypsa-csv'): {
        # The closed switch merges two buses and the 3-winding transformer adds its
        # star bus: the bus count stays and the buses read back renumbered, so the
        # ledger pairs them by position and these are the differences of that
        # shifted pairing (both changes are named by VALUE_COLLAPSED notes; paired
        # by their voltages, the round trip has no silent cell).
        'branches.b',
        'branches.r',
        'branches.x',
        'buses.base_kv',
        'buses.vmax',
        'buses.vmin',
        'hvdc.buses',
        'loads.buses',
        'loads.p',
        'loads.q',
        'shunts.b',
        'shunts.g',
    },
}

# Outputs that do not read back: (sample, target).
KNOWN_UNREADABLE = set()
