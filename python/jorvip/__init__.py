"""Where an IPv4 address is located, from a JorvIP database file.

    >>> import jorvip
    >>> db = jorvip.Database("Ovelt.DAT")
    >>> db.lookup("8.8.8.8")["country"]
    '美国'

A query is looked up only when it is a complete dotted address (four decimal
numbers 0-255, blanks around it allowed); anything else, host names included,
answers with the status "invalid". Answers carry the members of
``jorvip-cli --json lookup``: query, address, start, end, country, area,
found and status ("found", "not_found" or "invalid"; an address that only
the database's version record holds is "not_found"). An answer is a
jorvip.Answer, a mapping that reads as that dict and equals it; dict(answer)
makes the dict itself.

A Database may be used from many threads at once, and pickles as its path:
unpickled in another process it opens the file at that path (once per
process), so that it travels to the workers of a Dask cluster.
"""

import collections.abc
import os
import threading

from ._jorvip import STATUSES, Answer, DatabaseError
from ._jorvip import Database as _Database

__all__ = ["Answer", "Database", "DatabaseError", "STATUSES", "open_shared"]

collections.abc.MutableMapping.register(Answer)

_INVALID = STATUSES.index("invalid")


def _absolute_path(path):
    # Kept absolute: the path is what a pickled Database takes to another
    # process, whose working directory may differ. Handed on as the bytes
    # the system takes, so that a name that is no UTF-8 opens as well.
    path = os.fsencode(os.path.abspath(os.fsdecode(os.fspath(path))))
    if b"\0" in path:
        raise ValueError("embedded null byte in the path")
    return path


class Database(_Database):
    """A database file, read, verified and prepared for lookups.

    Database(path) raises FileNotFoundError, IsADirectoryError or another
    OSError when the file cannot be read, and DatabaseError (an OSError)
    when it is no usable database.

    lookup(text) -> Answer; lookup_many(texts) -> list of Answer;
    lookup_series(series) -> pandas.DataFrame; info() -> dict of path,
    records, date and version; reload(path=None) switches to another file
    (or the same one again) while other threads keep looking up;
    reload_if_changed() does so only when the file was replaced.
    """

    def __init__(self, path):
        super().__init__(_absolute_path(path))

    @property
    def path(self):
        """The database file, an absolute path."""
        return os.fsdecode(self._path)

    def info(self):
        """The record count, the date and version of the database, and its file."""
        info = self._info()
        info["path"] = os.fsdecode(info["path"])
        return info

    def reload(self, path=None):
        """Switches to the file at `path`, or reads this one again."""
        self._reload(None if path is None else _absolute_path(path))

    def __reduce__(self):
        return (open_shared, (self.path,))

    def __repr__(self):
        try:
            return "jorvip.Database(%r)" % (self.path,)
        except TypeError:
            return "<jorvip.Database, never opened>"

    def lookup_series(self, series):
        """Looks up every element of a pandas Series in one pass.

        The elements are dotted address texts (str or bytes; anything else,
        such as None or NaN, is "invalid"), or integers (host-order
        addresses). A categorical Series is looked up once per category.
        Returns a DataFrame with the Series' index and the columns status
        (categorical, STATUSES), start and end (UInt32, host-order; <NA>
        unless found), country and area (categorical; NaN unless found).
        """
        import numpy as np
        import pandas as pd

        if not isinstance(series, pd.Series):
            series = pd.Series(series)
        if isinstance(series.dtype, pd.CategoricalDtype):
            # Each category once; missing elements (code -1) take an extra
            # "invalid" row.
            *per_category, countries, areas = self._lookup_arrays(_lookup_input(series.cat.categories.to_series()))
            codes = series.cat.codes.to_numpy()
            rows = np.where(codes < 0, len(series.cat.categories), codes)
            filler = (_INVALID, 0, 0, -1, -1)
            status, start, end, country, area = (
                np.append(c, np.array([f], c.dtype)).take(rows) for c, f in zip(per_category, filler)
            )
        else:
            status, start, end, country, area, countries, areas = self._lookup_arrays(_lookup_input(series))
        missing = status != 0
        statuses, countries, areas = self._dtypes(countries, areas)
        return pd.DataFrame(
            {
                "status": pd.Categorical.from_codes(status, dtype=statuses),
                "start": pd.arrays.IntegerArray(start, missing.copy()),
                "end": pd.arrays.IntegerArray(end, missing),
                "country": pd.Categorical.from_codes(country, dtype=countries),
                "area": pd.Categorical.from_codes(area, dtype=areas),
            },
            index=series.index,
            copy=False,
        )

    def _dtypes(self, countries, areas):
        # The category lists come anew only with a new database.
        cached = getattr(self, "_cached_dtypes", None)
        if cached is None or cached[0] is not countries or cached[1] is not areas:
            import pandas as pd

            cached = (
                countries,
                areas,
                pd.CategoricalDtype(list(STATUSES)),
                pd.CategoricalDtype(countries),
                pd.CategoricalDtype(areas),
            )
            self._cached_dtypes = cached
        return cached[2:]


def _lookup_input(series):
    import numpy as np
    import pandas as pd

    if pd.api.types.is_integer_dtype(series.dtype):
        values = series.to_numpy(dtype=np.int64, na_value=-1)
    elif series.dtype.kind == "S":
        values = series.to_numpy()
    else:
        values = series.to_numpy(dtype=object)
    return np.ascontiguousarray(values)


_shared = {}
_shared_lock = threading.Lock()


def open_shared(path):
    """The Database of `path` that this process shares: opened on first use,
    and reloaded when the file has been replaced since (a file that has gone
    or cannot be used keeps the one read before). Unpickling uses it, so
    that the tasks of a worker process open each file once."""
    with _shared_lock:
        db = _shared.get(path)
        if db is None:
            db = _shared[path] = Database(path)
            return db
    try:
        db.reload_if_changed()
    except OSError:
        pass  # a file gone or broken for now: keep answering from the one read
    return db
