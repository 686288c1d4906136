#!/usr/bin/env python3
"""Generates the entity classes and the schema SQL of the database tables.

Each description file (TOML) describes one table, or one joined-table
hierarchy, and gives a header and a source of the same stem:

    entitygen.py --out DIR --include-prefix db/models --schema FILE desc.toml...

Outputs are rewritten only when their text changes, so an unchanged table
compiles nothing again.
"""

import argparse
import sys
from pathlib import Path

# The generator runs from the source tree; keep it free of byte-code caches.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

from emit import Emitter  # noqa: E402
from model import DescriptionError, Model  # noqa: E402
from source import SourceEmitter  # noqa: E402


def write_if_changed(path, text):
    path = Path(path)
    if path.exists() and path.read_text(encoding="utf-8") == text:
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_suffix(path.suffix + ".tmp")
    tmp.write_text(text, encoding="utf-8")
    tmp.replace(path)


def column_sql(col, key_inline):
    if col.sql_override:
        return f"`{col.name}` {col.sql_override}"
    text = f"`{col.name}` {col.sql_type}"
    if key_inline:
        if col.key == "auto":
            return text + " PRIMARY KEY AUTOINCREMENT"
        return text + " NOT NULL PRIMARY KEY"
    if col.key or col.not_null or col.fixed:
        text += " NOT NULL"
    return text


def schema(model, families):
    out = []
    for family in families:
        out.append(f"-- {family.path.name}")
        for cls in family.classes:
            lines = []
            keys = [c for c in cls.columns if c.key]
            inline = len(keys) == 1
            if cls.base:
                lines.append(f"`{cls.key_column_name}` INTEGER NOT NULL PRIMARY KEY")
            for col in cls.columns:
                lines.append(column_sql(col, inline and col.key is not None))
            if len(keys) > 1:
                lines.append("PRIMARY KEY (" + ", ".join(f"`{k.name}`" for k in keys) + ")")
            out.append(f"CREATE TABLE `{cls.table}` (")
            out.append(",\n".join(f"    {line}" for line in lines))
            out.append(");")
            indexed = []
            singles = cls.unique + [c.name for _, cols in cls.index_entries() if len(cols) == 1 for c in cols]
            for name in singles + cls.associations:
                col = cls.column(name)
                # The key's own index serves its leading column only.
                if col.cls is cls and name not in indexed and not (keys and col is keys[0]):
                    indexed.append(name)
            for name in indexed:
                out.append(f"CREATE INDEX `{cls.table}_{name}` ON `{cls.table}` (`{name}`);")
            for alias, cols in cls.index_entries():
                if len(cols) > 1 and cols[0].cls is cls:
                    names = ", ".join(f"`{c.name}`" for c in cols)
                    out.append(f"CREATE INDEX `{cls.table}_{alias}` ON `{cls.table}` ({names});")
            for cols in cls.schema_index:
                names = ", ".join(f"`{c}`" for c in cols)
                out.append(f"CREATE INDEX `{cls.table}_{''.join(cols)}` ON `{cls.table}` ({names});")
            out.append("")
    return "\n".join(out) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="directory of the generated header and source files")
    parser.add_argument("--include-prefix", required=True, help="how sources include the headers, as db/models")
    parser.add_argument("--schema", help="the schema SQL of the described tables")
    parser.add_argument("--journal-class", default="MainJournal", help="the change-journal table journaled saves write")
    parser.add_argument("--extern", action="append", default=[],
                        help="a description whose classes this run refers to but does not generate")
    parser.add_argument("descriptions", nargs="+")
    args = parser.parse_args(argv)

    try:
        model = Model(args.descriptions + args.extern, args.include_prefix, args.journal_class)
        model.check()
        generated = [f for f in model.families if str(f.path) in args.descriptions]
        for family in generated:
            header = Emitter(model, family)
            header.header()
            source = SourceEmitter(model, family)
            source.source()
            write_if_changed(Path(args.out) / f"{family.stem}.h", "\n".join(header.h) + "\n")
            write_if_changed(Path(args.out) / f"{family.stem}.cpp", "\n".join(source.c) + "\n")
        if args.schema:
            write_if_changed(args.schema, schema(model, generated))
    except DescriptionError as e:
        print(f"entitygen: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
