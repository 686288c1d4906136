-- Key/value stores: the locker's settings and the database manager's own keys.
-- The statements insert without naming columns, so `Key` and `Value` keep
-- this order; a key has at most one row.

CREATE TABLE `Settings` (
    `Key`   TEXT NOT NULL PRIMARY KEY,
    `Value` TEXT
);

CREATE TABLE `DatabaseManagerSettings` (
    `Key`   TEXT NOT NULL PRIMARY KEY,
    `Value` TEXT
);
