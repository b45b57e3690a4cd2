// The DuckDB contender of bench/run-all.sh: reads two files of "record<TAB>row" lines, orders the
// records by key text (bytes 5 to 12, or the KEY-CHARS characters from the fifth on), then input,
// then row, and writes the records as lines.
//
//   node duckdb_sort.cjs THREADS FIRST SECOND OUTPUT [KEY-CHARS]
//
// Prints "seconds S" for the statement alone (DuckDB's own time: read, sort, write).
const { DuckDBInstance } = require('@duckdb/node-api');

(async () => {
  const [threads, first, second, output, keyChars = '8'] = process.argv.slice(2);
  const instance = await DuckDBInstance.create(':memory:', { threads: String(threads) });
  const connection = await instance.connect();
  const source = (file) =>
    `read_csv('${file}', columns = {'line': 'VARCHAR', 'row': 'BIGINT'}, delim = '\t', header = false, ` +
    `quote = '', escape = '', auto_detect = false)`;
  const start = performance.now();
  await connection.run(
    `COPY (SELECT line FROM (SELECT line, 0 AS input, row FROM ${source(first)} ` +
      `UNION ALL SELECT line, 1 AS input, row FROM ${source(second)}) ` +
      `ORDER BY substr(line, 5, ${Number(keyChars)}), input, row) ` +
      `TO '${output}' (FORMAT csv, HEADER false, QUOTE '', ESCAPE '', DELIMITER '\t')`);
  const seconds = (performance.now() - start) / 1000;
  console.log(`seconds ${seconds.toFixed(4)}`);
})().catch((error) => {
  console.error(String(error));
  process.exit(1);
});
