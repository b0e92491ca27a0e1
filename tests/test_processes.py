"""tumbol.parse handed to other processes: it pickles by reference, as tumbol.parse."""

import multiprocessing
import pickle

import pytest
import tumbol

CELLS = ["1,234", "$3.5M", "n/a", "0.5", "2.5k", "", "-42", "1e5"]
EXPECTED = [1234, 3_500_000, None, 0.5, 2500, None, 42, 1]


def test_parse_pickles_by_reference():
    data = pickle.dumps(tumbol.parse)
    assert b"tumbol" in data and b"parse" in data
    assert pickle.loads(data) is tumbol.parse


@pytest.mark.parametrize("method", multiprocessing.get_all_start_methods())
def test_pool_map(method):
    with multiprocessing.get_context(method).Pool(2) as pool:
        results = pool.map(tumbol.parse, CELLS, chunksize=3)
    assert results == EXPECTED
    assert [type(result) for result in results] == [type(value) for value in EXPECTED]


def test_sloppy_number_parse_cannot_be_pickled():
    # Its module, sloppy_number, is only an attribute of tumbol, not an importable module, so
    # pickle cannot name a place to find it again. Pass tumbol.parse instead.
    with pytest.raises(pickle.PicklingError, match="sloppy_number"):
        pickle.dumps(tumbol.sloppy_number.parse)
