"""The cells of the loss ledger still silent: (source folder, target) ->
the table.field cells a round trip may change without a report. Written by
`bench/loss_ledger.py --write-known`; mending a writer shrinks it."""

KNOWN_SILENT = {
    # CGMES writer
    ('cgmes', 'cgmes'): {
        'transformers_3w.windings',
    },
    ('generated', 'cgmes'): {
        'transformers_3w.z',
    },
    ('ieee-cdf', 'cgmes'): {
        'branches.tap',
    },
    ('iidm', 'cgmes'): {
        'branches.c_rating_a',
        'branches.c_rating_b',
        'branches.c_rating_c',
        'branches.pf',
        'branches.pt',
        'branches.qf',
        'branches.qt',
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
    ('matpower', 'cgmes'): {
        'branches.tap',
        'generators.pmax',
    },
    ('matpower-edge', 'cgmes'): {
        'branches.tap',
        'buses.kind',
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
        'branches.tap',
    },
    ('psse-raw', 'cgmes'): {
        'branches.b_fr',
        'branches.b_to',
        'branches.tap',
        'buses.kind',
        'transformers_3w.z',
    },
    ('ucte', 'cgmes'): {
        'buses.kind',
    },
    # IIDM writers
    ('iidm', 'jiidm'): {
        'buses.va',
        'buses.vm',
    },
    # pandapower writer
    ('iidm', 'pandapower-json'): {
        'generators.count',
        # Silent since the writer and reader mends merged: fictitiousSwitchRef: a bus
        # kind changes with the generator roles of the pandapower writer; not yet
        # traced.
        'buses.kind',
    },
    ('matpower', 'pandapower-json'): {
        'generators.pmax',
    },
    ('matpower-edge', 'pandapower-json'): {
        'buses.kind',
    },
    ('psse-raw', 'pandapower-json'): {
        'buses.kind',
    },
    # PyPSA writer
    ('cgmes', 'pypsa-csv'): {
        # Silent since the writer and reader mends merged: MicroGrid BE: a bus kind
        # changes since the CGMES boundary and reference-bus changes; not yet traced.
        'buses.kind',
    },
    ('generated', 'pypsa-csv'): {
        # The closed switch merges two buses and the 3-winding transformer adds its
        # star bus: the bus count stays, so the ledger pairs the buses by position
        # and these are the differences of that shifted pairing (both changes are
        # named by VALUE_COLLAPSED notes). storage.charge_rating is a real one.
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
        'storage.charge_rating',
    },
    ('iidm', 'pypsa-csv'): {
        'buses.kind',
    },
    ('matpower', 'pypsa-csv'): {
        'generators.pmax',
    },
    ('matpower-edge', 'pypsa-csv'): {
        'buses.kind',
        'storage.charge_rating',
    },
    ('pandapower-json', 'pypsa-csv'): {
        # Silent since the writer and reader mends merged: case118's reference bus
        # angle (30 deg, ext_grid va_degree, now read) and a line charging
        # change; not yet traced.
        'branches.b',
    },
    ('psse-raw', 'pypsa-csv'): {
        'buses.kind',
    },
    # UCTE writer
    ('cgmes', 'ucte'): {
        'generators.active_power_control',
    },
    ('iidm', 'ucte'): {
        'branches.c_rating_a',
    },
    ('matpower', 'ucte'): {
        'branches.tap',
        'buses.kind',
        'generators.pg',
        'generators.pmax',
        'generators.qmax',
        'loads.buses',
        'loads.count',
        'loads.p',
        'loads.q',
    },
    ('matpower-edge', 'ucte'): {
        'branches.tap',
        'generators.qmax',
        'generators.qmin',
        'generators.voltage_regulation_on',
        'loads.buses',
        'loads.p',
        'loads.q',
    },
    ('pandapower-json', 'ucte'): {
        'buses.kind',
        'generators.pg',
        'generators.pmax',
        'generators.qmax',
        'generators.qmin',
        'loads.buses',
        'loads.p',
        'loads.q',
    },
    ('powermodels-json', 'ucte'): {
        'branches.c_rating_b',
        'branches.c_rating_c',
        'branches.tap',
        'generators.pmax',
    },
    ('psse-raw', 'ucte'): {
        'branches.control',
        'branches.tap',
        'generators.qmax',
        'generators.qmin',
        'loads.buses',
        'loads.p',
        'loads.q',
    },
    ('psse-rawx', 'ucte'): {
        'branches.control',
        'loads.buses',
        'loads.p',
        'loads.q',
    },
    # IIDM writers
    ('iidm', 'xiidm'): {
        'buses.va',
        'buses.vm',
    },
}

# Outputs that do not read back: (sample, target).
KNOWN_UNREADABLE = set()
