"""Table descriptions: reading, checking and the derived facts the emitters use."""

import tomllib
from pathlib import Path

SCALARS = {
    "int": ("int", "INTEGER"),
    "long long": ("long long", "INTEGER"),
    "float": ("float", "REAL"),
    "bool": ("bool", "INTEGER"),
    "QString": ("QString", "TEXT"),
    "QDateTime": ("QDateTime", "TEXT"),
}

CLASS_KEYS = {
    "name", "table", "base", "abstract", "type_value", "key_column", "columns", "required_order",
    "unique", "index", "associations", "children", "soft_delete", "remove_default", "journal",
    "journal_record", "journal_create_time", "referenced", "commit_info_key", "minmax", "departures", "doc", "copy_mask",
    "pk_placeholder", "schema_index",
}
COLUMN_KEYS = {
    "name", "type", "key", "not_null", "on_create", "on_update", "fixed", "json", "parent", "parent_as",
    "parent_table", "parent_header", "sql", "doc", "sensitive",
}
CHILD_KEYS = {"class", "column", "walker", "on_delete", "cascade_walker", "message"}
DEPARTURE_KEYS = {"members", "private_members", "replace", "includes", "source_includes"}


class DescriptionError(Exception):
    pass


def fail(where, message):
    raise DescriptionError(f"{where}: {message}")


def require(data, keys, where, what):
    """Refuses an entry that is not a table or lacks one of `keys`."""
    if not isinstance(data, dict):
        fail(where, f"{what} must be a table, not {data!r}")
    missing = [k for k in keys if k not in data]
    if missing:
        named = data.get("name") or data.get("class")
        fail(where, f"{what} {named} lacks {', '.join(missing)}" if named else f"{what} lacks {', '.join(missing)}")


def lower_first(text):
    return text[:1].lower() + text[1:]


def strip_id(name):
    return name[:-2] if name.endswith("Id") and len(name) > 2 else name


class Enum:
    def __init__(self, family, data, where):
        require(data, ["name"], where, "an enum")
        unknown = set(data) - {"name", "values", "doc"}
        if unknown:
            fail(where, f"unknown enum keys {sorted(unknown)}")
        self.family = family
        self.name = data["name"]
        values = data.get("values")
        if not isinstance(values, dict) or not values:
            fail(where, f"enum {self.name} needs a table of names and values")
        self.items = list(values.items())
        self.doc = data.get("doc")


class Column:
    def __init__(self, cls, data, where):
        require(data, ["name", "type"], where, "a column")
        unknown = set(data) - COLUMN_KEYS
        if unknown:
            fail(where, f"unknown column keys {sorted(unknown)}")
        self.cls = cls
        self.name = data["name"]
        self.type_text = data["type"]
        self.key = data.get("key")  # None, "auto" or "caller"
        if self.key not in (None, "auto", "caller"):
            fail(where, f"column {self.name}: key must be \"auto\" or \"caller\"")
        self.not_null = bool(data.get("not_null", False))
        self.on_create = data.get("on_create")
        self.on_update = data.get("on_update")
        for option in (self.on_create, self.on_update):
            if option not in (None, "now"):
                fail(where, f"column {self.name}: on_create/on_update take only \"now\"")
        self.fixed = bool(data.get("fixed", False))
        self.json = data.get("json", self.name)
        self.parent = data.get("parent")
        # One name, or several: the first names the index and association
        # members, every one gets its own set of foreign-key members.
        parent_as = data.get("parent_as", strip_id(self.name))
        self.parent_names = [parent_as] if isinstance(parent_as, str) else list(parent_as)
        if not self.parent_names or not all(isinstance(n, str) and n for n in self.parent_names):
            fail(where, f"column {self.name}: parent_as is a name or a list of names")
        self.parent_as = self.parent_names[0]
        self.parent_table = data.get("parent_table", True)
        self.parent_header = data.get("parent_header")
        self.sql_override = data.get("sql")
        # A secret: bound with DB::Sensitive, never a builder condition.
        self.sensitive = bool(data.get("sensitive", False))
        self.doc = data.get("doc")
        self.enum = None
        self.optional = False
        self.inner = None

    def resolve(self, enums, where):
        text = self.type_text
        if text.startswith("optional<") and text.endswith(">"):
            self.optional = True
            text = text[len("optional<"):-1].strip()
        if text in SCALARS:
            self.inner = text
        elif text in enums:
            self.enum = enums[text]
            self.inner = text
        else:
            fail(where, f"column {self.name}: unknown type {self.type_text}")
        if self.optional and self.inner in ("QString", "QDateTime", "bool", "long long"):
            fail(where, f"column {self.name}: optional<{self.inner}> is not a column type")
        if self.key and (self.optional or self.inner not in ("int", "long long", "QString")):
            fail(where, f"column {self.name}: a key column is an int, a long long or a QString")
        if self.key and self.sensitive:
            fail(where, f"column {self.name}: a key column is not sensitive")
        if self.key == "auto" and self.inner == "QString":
            fail(where, f"column {self.name}: the database assigns only integer keys")

    @property
    def inner_cpp(self):
        return f"DB::{self.inner}" if self.enum else SCALARS[self.inner][0]

    @property
    def cpp(self):
        return f"DB::optional<{self.inner_cpp}>" if self.optional else self.inner_cpp

    @property
    def by_value(self):
        return self.inner not in ("QString", "QDateTime") or self.optional

    @property
    def param(self):
        return self.cpp if self.by_value else f"const {self.cpp} &"

    def decl(self, name):
        """A parameter of this column's type named `name`."""
        p = self.param
        return f"{p}{name}" if p.endswith("&") else f"{p} {name}"

    @property
    def sql_type(self):
        return "INTEGER" if self.enum else SCALARS[self.inner][1]

    @property
    def nullable_kind(self):
        return self.inner in ("QString", "QDateTime") and not self.optional

    @property
    def literal(self):
        if self.sensitive:
            return "&DB::Internal::Entity::refuseSensitiveLiteral"
        return f"&DB::TypeTraits<{self.cpp}>::toSqlLiteral"

    @property
    def member(self):
        return f"m_{self.name}"


class Child:
    def __init__(self, parent, data, where):
        require(data, ["class", "column"], where, "a child")
        unknown = set(data) - CHILD_KEYS
        if unknown:
            fail(where, f"unknown children keys {sorted(unknown)}")
        self.parent = parent
        self.class_name = data["class"]
        self.column = data["column"]
        self.walker = data.get("walker", f"getAll{self.class_name}Via{parent.name}")
        self.on_delete = data.get("on_delete", "none")
        if self.on_delete not in ("none", "cascade", "restrict"):
            fail(where, f"child {self.class_name}: on_delete is none, cascade or restrict")
        self.cascade_walker = data.get("cascade_walker")
        self.message = data.get(
            "message", f"DB::{parent.name} can not be removed while DB::{self.class_name} rows refer to it")
        self.cls = None


class Class:
    def __init__(self, family, data, where):
        require(data, ["name"], where, "a class")
        unknown = set(data) - CLASS_KEYS
        if unknown:
            fail(where, f"unknown class keys {sorted(unknown)}")
        self.family = family
        self.where = where
        self.raw_keys = set(data)
        self.name = data["name"]
        self.table = data.get("table", self.name)
        self.base_name = data.get("base")
        self.abstract = bool(data.get("abstract", False))
        self.type_value = data.get("type_value")
        self.key_column_name = data.get("key_column")
        self.columns = [Column(self, c, f"{where} {self.name}") for c in data.get("columns", [])]
        self.required_order = data.get("required_order")
        self.unique = data.get("unique", [])
        self.index = [self._index_entry(i, where) for i in data.get("index", [])]
        # SQL indexes the schema carries for the builders' queries, with no
        # lookup member: each a column name or a list of them.
        self.schema_index = [self._schema_index_entry(i, where) for i in data.get("schema_index", [])]
        self.associations = data.get("associations", [])
        self.children = [Child(self, c, f"{where} {self.name}") for c in data.get("children", [])]
        self.soft_delete_flag = data.get("soft_delete")
        self.remove_default_opt = data.get("remove_default")
        self.journal_opt = data.get("journal")
        self.journal_record_opt = data.get("journal_record")
        # The time placeholder of the journal insert on the create path, when
        # it differs from the other paths' ":createdAt".
        self.journal_create_time = data.get("journal_create_time")
        self.referenced = bool(data.get("referenced", False))
        self.commit_info_key = data.get("commit_info_key", "columns")
        self.minmax = data.get("minmax", "pk")
        # False: a copy (constructed or assigned) starts with a clean dirty mask.
        self.copy_mask = bool(data.get("copy_mask", True))
        # The placeholder findByPk binds a single-column key to (":id" unless named).
        self.pk_placeholder = data.get("pk_placeholder", "id")
        if not isinstance(self.pk_placeholder, str) or not self.pk_placeholder.isidentifier():
            fail(where, f"class {self.name}: pk_placeholder is a placeholder name without its colon")
        departures = data.get("departures", {})
        unknown = set(departures) - DEPARTURE_KEYS
        if unknown:
            fail(where, f"unknown departures keys {sorted(unknown)}")
        self.dep_members = departures.get("members", [])
        self.dep_private = departures.get("private_members", [])
        self.dep_replace = set(departures.get("replace", []))
        self.dep_includes = departures.get("includes", [])
        self.dep_source_includes = departures.get("source_includes", [])
        self.doc = data.get("doc")
        self.base = None
        self.subclasses = []

    def _index_entry(self, entry, where):
        """An index as {"columns": [...], "as": alias or None}: a column name,
        or a table with `column` or `columns` and an optional `as`."""
        if isinstance(entry, str):
            return {"columns": [entry], "as": None}
        if not isinstance(entry, dict) or ("column" in entry) == ("columns" in entry):
            fail(f"{where} {self.name}", "an index is a column name or a table with column or columns")
        unknown = set(entry) - {"column", "columns", "as"}
        if unknown:
            fail(f"{where} {self.name}", f"unknown index keys {sorted(unknown)}")
        columns = [entry["column"]] if "column" in entry else list(entry["columns"])
        if not columns or not all(isinstance(c, str) for c in columns):
            fail(f"{where} {self.name}", "an index names one column or more")
        return {"columns": columns, "as": entry.get("as")}

    def _schema_index_entry(self, entry, where):
        columns = [entry] if isinstance(entry, str) else entry
        if not isinstance(columns, list) or not columns or not all(isinstance(c, str) for c in columns):
            fail(f"{where} {self.name}", "a schema index is a column name or a list of column names")
        return columns

    def index_entries(self):
        """(alias, columns) of every index lookup. A single column goes by its
        parent's name (or its own); several by their parents' names joined."""
        out = []
        for entry in self.index:
            cols = [self.column(n) for n in entry["columns"]]
            alias = entry["as"]
            if not alias:
                if len(cols) == 1:
                    alias = cols[0].parent_as if cols[0].parent else cols[0].name
                else:
                    alias = "".join(c.parent_as if c.parent else c.name for c in cols)
            out.append((alias, cols))
        return out

    # ------------------------------------------------------------ hierarchy

    @property
    def root(self):
        cls = self
        while cls.base:
            cls = cls.base
        return cls

    @property
    def chain(self):
        """Root first, this class last."""
        out = []
        cls = self
        while cls:
            out.insert(0, cls)
            cls = cls.base
        return out

    @property
    def level(self):
        return len(self.chain) - 1

    @property
    def in_hierarchy(self):
        return bool(self.base) or bool(self.subclasses)

    @property
    def concrete(self):
        return not self.abstract

    def descendants(self):
        """Every class below this one, depth first in description order."""
        out = []
        for sub in self.subclasses:
            out.append(sub)
            out.extend(sub.descendants())
        return out

    def concretes(self):
        """The concrete classes this class's rows may be, in description order."""
        if self.concrete:
            return [self] + [d for d in self.descendants() if d.concrete]
        return [d for d in self.descendants() if d.concrete]

    # ------------------------------------------------------------ columns

    @property
    def root_key(self):
        return [c for c in self.root.columns if c.key]

    @property
    def key_columns(self):
        """The key as the class sees it (the root's key columns)."""
        return self.root_key

    @property
    def own_key_sql(self):
        """The key column names of this class's own table."""
        if self.base:
            return [self.key_column_name]
        return [c.name for c in self.columns if c.key]

    @property
    def auto_key(self):
        keys = self.root_key
        return len(keys) == 1 and keys[0].key == "auto"

    def all_columns(self):
        """(class, column) of every level, root first."""
        return [(cls, col) for cls in self.chain for col in cls.columns]

    def field_entries(self):
        """The Field enumeration: (enumerator, qualified text, column)."""
        entries = []
        if self.base:
            key = self.root_key[0]
            entries.append((key.name, f"`{self.table}`.`{self.key_column_name}`", key))
            for cls, col in self.all_columns():
                if not col.key:
                    entries.append((col.name, f"`{cls.table}`.`{col.name}`", col))
        else:
            for col in self.columns:
                entries.append((col.name, f"`{self.table}`.`{col.name}`", col))
        return entries

    def order_names(self):
        return [col.name for _, col in self.all_columns()]

    @property
    def soft_delete(self):
        return bool(self.root.soft_delete_flag)

    @property
    def remove_default(self):
        opt = self.remove_default_opt or self.root.remove_default_opt
        if opt:
            return opt
        return "soft" if self.soft_delete else "hard"

    @property
    def journal(self):
        opt = self.journal_opt if self.journal_opt is not None else self.root.journal_opt
        return list(opt or [])

    @property
    def journal_record(self):
        opt = self.journal_record_opt if self.journal_record_opt is not None else self.root.journal_record_opt
        return list(opt if opt is not None else ["update"])

    def column(self, name):
        for _, col in self.all_columns():
            if col.name == name:
                return col
        fail(self.where, f"{self.name} has no column {name}")

    def required_columns(self):
        if self.required_order is not None:
            return [self.column(name) for name in self.required_order]
        return [col for _, col in self.all_columns() if col.not_null and not col.key and not col.fixed]

    @property
    def type_column(self):
        fixed = [c for c in self.root.columns if c.fixed]
        return fixed[0] if fixed else None


class Family:
    def __init__(self, path):
        self.path = Path(path)
        self.stem = self.path.stem
        try:
            data = tomllib.loads(self.path.read_text(encoding="utf-8"))
        except tomllib.TOMLDecodeError as e:
            raise DescriptionError(f"{self.path}: {e}")
        unknown = set(data) - {"enum", "class", "doc"}
        if unknown:
            fail(self.path, f"unknown top-level keys {sorted(unknown)}")
        self.doc = data.get("doc")
        self.enums = [Enum(self, e, str(self.path)) for e in data.get("enum", [])]
        self.classes = [Class(self, c, str(self.path)) for c in data.get("class", [])]
        if not self.classes:
            fail(self.path, "describes no class")


class Model:
    def __init__(self, paths, include_prefix, journal_class):
        self.include_prefix = include_prefix.rstrip("/")
        self.journal_class = journal_class
        self.families = [Family(p) for p in paths]
        self.enums = {}
        self.classes = {}
        for family in self.families:
            for enum in family.enums:
                if enum.name in self.enums:
                    fail(family.path, f"enum {enum.name} described twice")
                self.enums[enum.name] = enum
            for cls in family.classes:
                if cls.name in self.classes:
                    fail(family.path, f"class {cls.name} described twice")
                self.classes[cls.name] = cls
        for cls in self.classes.values():
            self._resolve(cls)

    def header(self, family):
        return f"{self.include_prefix}/{family.stem}.h"

    def _resolve(self, cls):
        where = f"{cls.family.path} {cls.name}"
        for col in cls.columns:
            col.resolve(self.enums, where)
        if cls.base_name:
            base = self.classes.get(cls.base_name)
            if not base:
                fail(where, f"unknown base {cls.base_name}")
            if base.family is not cls.family:
                fail(where, "a hierarchy is described in one file")
            cls.base = base
            base.subclasses.append(cls)
            if not cls.key_column_name:
                fail(where, "a class below the root names its table's key_column")
            if any(c.key for c in cls.columns):
                fail(where, "only the root holds key columns")
        else:
            keys = [c for c in cls.columns if c.key]
            if not keys:
                fail(where, "the root needs a key column")
            if any(c.key == "auto" for c in keys) and len(keys) > 1:
                fail(where, "a key assigned by the database is a single column")
            if "pk_placeholder" in cls.raw_keys and len(keys) > 1:
                fail(where, "pk_placeholder names the placeholder of a single-column key")
        for child in cls.children:
            child.cls = self.classes.get(child.class_name)
            if not child.cls:
                fail(where, f"child class {child.class_name} is not described")
        for col in cls.columns:
            if col.parent and col.parent_table and col.parent not in self.classes:
                fail(where, f"column {col.name}: parent {col.parent} is not described")

    def check(self):
        for cls in self.classes.values():
            where = f"{cls.family.path} {cls.name}"
            if cls.in_hierarchy:
                if cls.concrete and cls.subclasses:
                    fail(where, "a class with subclasses is abstract")
                if cls.root.type_column is None:
                    fail(where, "a hierarchy's root has one fixed type column")
                if cls.concrete and not cls.type_value:
                    fail(where, "a concrete class of a hierarchy names its type_value")
                if len(cls.root_key) != 1:
                    fail(where, "a hierarchy has a single key column")
            elif cls.abstract:
                fail(where, "only a hierarchy has abstract classes")
            for level in cls.chain:
                if len(level.columns) > 32:
                    fail(where, "at most 32 columns a level")
            if cls.level >= 4:
                fail(where, "at most four class levels")
            if cls.soft_delete:
                names = {c.name for c in cls.root.columns}
                if not {"IsDeleted", "DeletedAt"} <= names:
                    fail(where, "soft delete needs the root columns IsDeleted and DeletedAt")
            for name in cls.unique + [n for i in cls.index for n in i["columns"]] + cls.associations:
                cls.column(name)
            for name in cls.associations:
                if cls.column(name).sensitive:
                    fail(where, f"association {name}: a sensitive column is never a builder condition")
            for _, cols in cls.index_entries():
                if len({c.cls.name for c in cols}) != 1:
                    fail(where, "the columns of an index belong to one table")
            for names in cls.schema_index:
                for name in names:
                    if cls.column(name).cls is not cls:
                        fail(where, f"schema index {'/'.join(names)}: {name} is a column of {cls.column(name).cls.name}")
