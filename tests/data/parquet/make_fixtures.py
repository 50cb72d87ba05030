"""Writes the foreign Parquet fixtures of the codec tests (run once, with pyarrow).

empty_page.parquet is not written here: the Parquet fuzz harness found it (a
mutated file whose first page of a required column holds no values)."""
import pyarrow as pa
import pyarrow.parquet as pq

n = 300
t = pa.table({
    'i64': pa.array([i * 7 - 100 for i in range(n)], pa.int64()),
    'f64': pa.array([i * 0.25 - 3 for i in range(n)], pa.float64()),
    'i32': pa.array([i - 5 for i in range(n)], pa.int32()),
    'f32': pa.array([i * 0.5 for i in range(n)], pa.float32()),
    'flag': pa.array([i % 3 == 0 for i in range(n)], pa.bool_()),
    'name': pa.array(['bus%d' % (i % 7) for i in range(n)], pa.string()),
    'opt': pa.array([None if i % 5 == 0 else float(i) for i in range(n)], pa.float64()),
})
pq.write_table(t, 'dict_snappy_v1.parquet', compression='snappy', use_dictionary=True,
               data_page_version='1.0', row_group_size=128)
pq.write_table(t, 'plain_zstd_v2.parquet', compression='zstd', use_dictionary=False,
               data_page_version='2.0')
pq.write_table(t, 'dict_gzip_v2.parquet', compression='gzip', use_dictionary=True,
               data_page_version='2.0')
pq.write_table(t.select(['i64', 'i32', 'f64', 'f32']), 'delta_split.parquet', compression='none',
               use_dictionary=False,
               column_encoding={'i64': 'DELTA_BINARY_PACKED', 'i32': 'DELTA_BINARY_PACKED',
                                'f64': 'BYTE_STREAM_SPLIT', 'f32': 'BYTE_STREAM_SPLIT'})
pq.write_table(pa.table({'s': pa.array([{'a': 1}], pa.struct([('a', pa.int64())]))}),
               'nested.parquet')
pq.write_table(t.select(['i64']), 'lz4.parquet', compression='lz4')
