"""The cells of the loss ledger still silent: (source folder, target) ->
the table.field cells a round trip may change without a report. Written by
`bench/loss_ledger.py --write-known`; mending a writer shrinks it."""

KNOWN_SILENT = {
}

# The distribution writers' (OpenDSS, PMD, BMOPF): the same, over the test
# data's OpenDSS scripts and their PMD and BMOPF documents.
KNOWN_SILENT_DIST = {
    # BMOPF writer
    ('opendss', 'bmopf-json'): {
        'generators.p_max',
        'generators.p_min',
        'generators.q_max',
        'generators.q_min',
        'loads.conn',
        'shunts.conn',
        'switches.enabled',
        'switches.open',
        'transformers.%imag',
        'transformers.%noloadloss',
        'transformers.bank',
        'transformers.count',
        'transformers.leadlag',
        'transformers.maxtap',
        'transformers.mintap',
        'transformers.ppm_antifloat',
        'transformers.windings',
        'transformers.xfmrcode',
        'transformers.xsc_pct',
        'untyped_objects.count',
    },
    ('pmd-json', 'bmopf-json'): {
        'generators.p_max',
        'generators.p_min',
        'generators.q_max',
        'generators.q_min',
        'transformers.%imag',
        'transformers.%noloadloss',
        'transformers.count',
        'transformers.emerghkva',
        'transformers.pmd_polarity',
        'transformers.pmd_tm_fix',
        'transformers.pmd_tm_lb',
        'transformers.pmd_tm_set',
        'transformers.pmd_tm_step',
        'transformers.pmd_tm_ub',
        'transformers.windings',
        'transformers.xsc_pct',
    },
    # OpenDSS writer
    ('bmopf-json', 'dss'): {
        'generators.p_max',
        'generators.p_min',
        'ibrs.p_max',
        'ibrs.p_min',
        'ibrs.q_max',
        'ibrs.q_min',
        'ibrs.s_max',
        'ibrs.terminal_map',
        'loads.voltage_model',
        'transformers.bmopf_subtype',
        'transformers.no_load_shunt',
    },
    ('opendss', 'dss'): {
        'untyped_objects.class',
        'untyped_objects.props',
    },
    ('pmd-json', 'dss'): {
        'buses.grounded',
        'buses.terminals',
        'generators.configuration',
        'line_codes.pmd_b_fr',
        'line_codes.pmd_b_to',
        'loads.voltage_model',
        'shunts.configuration',
        'shunts.dispatchable',
        'shunts.model',
        'switches.pmd_rs',
        'switches.pmd_status',
        'switches.pmd_xs',
        'transformers.pmd_polarity',
        'transformers.pmd_tm_fix',
        'transformers.pmd_tm_lb',
        'transformers.pmd_tm_set',
        'transformers.pmd_tm_step',
        'transformers.pmd_tm_ub',
        'voltage_sources.rs',
        'voltage_sources.xs',
    },
    # PMD writer
    ('bmopf-json', 'pmd-json'): {
        'control_profiles.count',
        'generators.configuration',
        'transformers.bmopf_subtype',
        'transformers.no_load_shunt',
    },
    ('opendss', 'pmd-json'): {
        'control_profiles.count',
        'generators.configuration',
        'lines.enabled',
        'loads.kv',
        'loads.pf',
        'loads.voltage_model',
        'shunts.conn',
        'shunts.kv',
        'shunts.kvar',
        'switches.enabled',
        'transformers.bmopf_subtype',
        'transformers.leadlag',
        'voltage_sources.angle',
        'voltage_sources.basekv',
        'voltage_sources.basemva',
        'voltage_sources.isc1',
        'voltage_sources.isc3',
        'voltage_sources.mvasc1',
        'voltage_sources.mvasc3',
        'voltage_sources.pu',
    },
}

# Outputs that do not read back: (sample, target).
KNOWN_UNREADABLE = set()
