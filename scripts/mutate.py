#!/usr/bin/env python3
"""Plants each fault of FAULTS, one at a time, in a scratch copy of the tree, rebuilds the two
extension modules there, runs the tests named for the fault and says whether they caught it.

A developer's tool, not part of CI. The tree is copied into the scratch directory once (later
runs copy only the files that changed, so that the build stays incremental); the modules are
built with CMake (TUMBOL_BUILD_MODULE, as scripts/kernels.sh builds them) and the tests run
from the copy with the build directory first on PYTHONPATH. Each fault's file is restored
after its run. A fault whose original snippet is no longer in its file is reported loudly:
the list must follow the code.

Usage: python scripts/mutate.py [--scratch DIR] [--only TEXT ...] [--list] [--jobs N]
Needs CMake, a C++20 compiler and the test dependencies in the running interpreter.
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


@dataclass(frozen=True)
class Fault:
    name: str
    file: str  # relative to the tree's root
    edits: tuple[tuple[str, str], ...]  # (original snippet, mutated snippet), each exactly once
    tests: tuple[str, ...]  # pytest arguments: paths, node ids, -k expressions
    equivalent: str = ""  # why no test can tell it from the original, for one that none can


def fault(name, file, original, mutated, *tests, equivalent="", more=()):
    """A fault of one edit, or of several in the same file with `more`."""
    return Fault(name, file, ((original, mutated), *more), tuple(tests), equivalent)


COLUMNS = "tests/columns"
MALFORMED = "tests/columns/test_malformed_arrow.py"
PARSE_COLUMN = "tests/columns/test_parse_column.py"
RULES = "tests/columns/test_reading_rules.py"
CORE = ("tests/test_conversion.py", "tests/test_fast_paths.py")
CONVERSION = "columns/cell_conversion.cpp"
TEXT_BLOCKS = "columns/text_blocks.cpp"
BUFFERS = "columns/buffer_access.hpp"
DRIVER = "columns/column_driver.cpp"
IMPORT = "columns/arrow_import.cpp"
CELLS = "columns/python_cells.cpp"
CELL_ERRORS = "columns/python_cell_errors.cpp"
KINDS = "columns/tumbol_columns/_kinds.py"
READER = "sloppy/cell_reader.cpp"
CELL_STEPS = "sloppy/cell_steps.hpp"
RULES_LANES = "sloppy/cell_rules_lanes.hpp"
RULES_TEXT = "sloppy/rules_text.cpp"
MARK_RUN = "sloppy/mark_run.hpp"

FAULTS: list[Fault] = [
    # ---- The Arrow importer: structural checks
    fault(
        "block check without the last-offset bound",
        TEXT_BLOCKS,
        "return out_of_order == 0 && load<Offset>(offsets, 0) >= first_offset &&\n"
        "           load<Offset>(offsets, count) <= last_offset;",
        "return out_of_order == 0 && load<Offset>(offsets, 0) >= first_offset;",
        MALFORMED,
    ),
    fault(
        "block check without the first-offset bound",
        TEXT_BLOCKS,
        "return out_of_order == 0 && load<Offset>(offsets, 0) >= first_offset &&",
        "return out_of_order == 0 &&",
        PARSE_COLUMN + "::test_faults_are_reported_the_same_for_any_thread_count",
    ),
    fault(
        "cell check without the last-offset bound",
        CONVERSION,
        "if (last < first || first < reader.first_offset || last > reader.last_offset)",
        "if (last < first || first < reader.first_offset)",
        MALFORMED,
        PARSE_COLUMN,
    ),
    fault(
        "a 12-byte view taken for one that refers to a buffer",
        CONVERSION,
        "if (size <= 12) {\n                if (size < 0) [[unlikely]] {",
        "if (size < 12) {\n                if (size < 0) [[unlikely]] {",
        MALFORMED,
    ),
    fault(
        "a view into a missing buffer read",
        CONVERSION,
        "if (!fits(start, size, buffer_size) || reader.variadic[buffer] == nullptr)",
        "if (!fits(start, size, buffer_size))",
        MALFORMED,
    ),
    fault(
        "a view's negative buffer index accepted",
        CONVERSION,
        "if (buffer < 0 || buffer >= reader.variadic_count) [[unlikely]] {",
        "if (buffer >= reader.variadic_count) [[unlikely]] {",
        MALFORMED,
    ),
    fault(
        "a view's range checked without its start",
        BUFFERS,
        "    return start >= 0 && count >= 0 && start <= extent && count <= extent - start;",
        "    return start >= 0 && count >= 0 && count <= extent;",
        MALFORMED,
    ),
    fault(
        "a padded load of sixteen bytes where fifteen remain",
        BUFFERS,
        "constexpr std::int64_t padded_read = 16;",
        "constexpr std::int64_t padded_read = 15;",
        RULES,
        PARSE_COLUMN,
        equivalent="the byte read past the data is masked off with the other lanes past the "
        "cell; only the sanitizer build (scripts/sanitize.sh) sees the read",
    ),
    fault(
        "dictionary index bound off by one",
        CONVERSION,
        "if (entry < 0 || entry >= reader.entries->length) [[unlikely]] {",
        "if (entry < 0 || entry > reader.entries->length) [[unlikely]] {",
        MALFORMED,
    ),
    # ---- The Arrow importer: validity bits
    fault(
        "per-cell validity read without the array's offset",
        CONVERSION,
        "return validity == nullptr || bit_at(validity, base + i);",
        "return validity == nullptr || bit_at(validity, i);",
        PARSE_COLUMN + "::test_slices_with_nulls_in_every_layout",
    ),
    fault(
        "block validity read without the array's offset",
        TEXT_BLOCKS,
        "bits_from(reader.validity, base + block, count);",
        "bits_from(reader.validity, block, count);",
        PARSE_COLUMN + "::test_slices_with_nulls_in_every_layout",
    ),
    fault(
        "per-cell output bit without the chunk's start",
        BUFFERS,
        "put_cell(out[slot], validity, bit + slot, cell);",
        "put_cell(out[slot], validity, slot, cell);",
        PARSE_COLUMN + "::test_chunks_start_inside_a_validity_byte",
    ),
    # ---- Threads
    fault(
        "the last part's fault reported",
        DRIVER,
        "(earliest < 0 || result.position < earliest)",
        "(result.position >= 0)",
        PARSE_COLUMN + "::test_faults_are_reported_the_same_for_any_thread_count",
    ),
    fault(
        "parts not in whole blocks of 64 cells",
        DRIVER,
        "return granules * part_granule;",
        "return granules * part_granule - 5;",
        PARSE_COLUMN + "::test_parts_share_no_byte_of_the_bitmap",
    ),
    fault(
        "threads=1 taken as all cores",
        DRIVER,
        "if (threads == 0) {\n        wanted =",
        "if (threads <= 1) {\n        wanted =",
        PARSE_COLUMN + "::test_one_thread_converts_on_the_calling_thread_without_the_lock",
    ),
    fault(
        "the interpreter lock held while converting",
        IMPORT,
        "UnlockedSection() noexcept : saved_(PyEval_SaveThread()) {}",
        "UnlockedSection() noexcept : saved_(nullptr) {}",
        PARSE_COLUMN + "::test_one_thread_converts_on_the_calling_thread_without_the_lock",
        more=(
            (
                "PyEval_RestoreThread(section.saved_);\n"
                "        const bool proceed = PyErr_CheckSignals() == 0;\n"
                "        section.saved_ = PyEval_SaveThread();",
                "const bool proceed = PyErr_CheckSignals() == 0;",
            ),
        ),
    ),
    # ---- Releases
    fault(
        "a stream's refused schema leaked",
        IMPORT,
        "        raise_status(status);\n        return nullptr;\n    }\n"
        "    if (from_stream_ && !read_stream_arrays()) {",
        "        raise_status(status);\n        owned_->schema.structure.release = nullptr;\n"
        "        return nullptr;\n    }\n    if (from_stream_ && !read_stream_arrays()) {",
        MALFORMED,
    ),
    fault(
        "a structure taken from its capsule released twice",
        IMPORT,
        "    std::memcpy(&out, structure, sizeof(T));\n    structure->release = nullptr;",
        "    std::memcpy(&out, structure, sizeof(T));",
        MALFORMED,
    ),
    fault(
        "an imported array released twice",
        IMPORT,
        "            release_imported(arrays_[i]);\n",
        "            release_imported(arrays_[i]);\n            arrays_[i].release(&arrays_[i]);\n",
        MALFORMED,
    ),
    fault(
        "a release run with the exception set",
        IMPORT,
        "    PyErr_Fetch(&type, &value, &traceback);\n    structure.release(&structure);\n",
        "    structure.release(&structure);\n    PyErr_Fetch(&type, &value, &traceback);\n",
        MALFORMED,
    ),
    # ---- Python cells
    fault(
        "str subclasses not read as text",
        CELLS,
        "if (PyType_FastSubclass(type, Py_TPFLAGS_UNICODE_SUBCLASS)) {\n"
        "            if (PyUnicode_READY(item)",
        "if (type == &PyUnicode_Type) {\n            if (PyUnicode_READY(item)",
        PARSE_COLUMN + "::test_str_subclasses_are_read_as_their_text",
    ),
    fault(
        "an int subclass's overflow without the cell's index",
        CELL_ERRORS,
        "void name_overflow(std::int64_t index) noexcept {\n"
        "    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {",
        "void name_overflow(std::int64_t index) noexcept {\n    if (false) {",
        PARSE_COLUMN + "::test_huge_int_raises_overflow_error_naming_the_index",
    ),
    # ---- The Python package
    fault(
        "pandas numeric Series through Arrow",
        KINDS,
        'if dtype.kind in "biuf":',
        'if dtype.kind in "biuf" and not hasattr(values, "__arrow_c_stream__"):',
        PARSE_COLUMN + "::test_pandas_series_without_pyarrow",
    ),
    # ---- The short-cell reader under reading rules
    fault(
        "the sign makes -0",
        RULES_LANES,
        "return {{sign.negative ? 0.0 - number : number, true}, true};",
        "return {{sign.negative ? -number : number, true}, true};",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "the sign alone negates a long zero",
        CELL_STEPS,
        "if (reading.present && reading.value != 0.0 &&",
        "if (reading.present &&",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "no «$» before «)»",
        RULES_LANES,
        "if (is_ascii_letter(c) ? ++letters > 4 : c != ' ' && c != '$' && c != '.') {",
        "if (is_ascii_letter(c) ? ++letters > 4 : c != ' ' && c != '.') {",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "a non-ASCII letter before a minus not seen",
        RULES_LANES,
        "if (previous >= 0x80) {\n                    return unsettled;",
        "if (false) {\n                    return unsettled;",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "a mark right after a non-ASCII letter starts the run",
        RULES_LANES,
        "? before >= 0x80 : before == 0xAB",
        "? false : before == 0xAB",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "a wide letter after a minus sign after the amount not left to the full conversion",
        RULES_LANES,
        "if ((lanes.wide() & later) != 0) {",
        "if (false) {",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "a currency code before a minus sign read as a letter",
        RULES_LANES,
        "? currency_code_before(lane, at - 1)",
        "? 0",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "an Arabic decimal separator before the run not seen",
        RULES_LANES,
        ": before == 0xAB) {",
        ": false) {",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "an Arabic decimal separator before a plain run not seen",
        RULES_LANES,
        "(lanes.of(static_cast<char>(0xAB)) & (start >> 1))",
        "Mask{0}",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "a plain run with several commas read as with one",
        RULES_LANES,
        "if (later_marks != 0) [[unlikely]] {",
        "if (false) {",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "a plain run with three marks read as with two",
        RULES_LANES,
        "if ((later_marks & (later_marks - 1)) != 0) [[unlikely]] {",
        "if (false) {",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "two marks read by the first",
        RULES_LANES,
        "const Mask last = later_marks != 0 ? later_marks : run_marks;",
        "const Mask last = run_marks & (Mask{0} - run_marks);",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "two marks alike read as differing",
        RULES_LANES,
        "const bool differ = (run_commas != 0) & (run_commas != run_marks);",
        "const bool differ = later_marks != 0;",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "a leading zero grouping thousands",
        RULES_LANES,
        "(last < ((start & ~lanes.of('0')) << 4))",
        "(last < (start << 4))",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "two digits after one mark grouping thousands",
        RULES_LANES,
        "(end == last << 4)",
        "(end == last << 3)",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "a scale letter right after the run read as alone before a letter",
        RULES_LANES,
        "(next < 0x80 && !is_ascii_letter(next) ? before_no_letter : 0)",
        "before_no_letter",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "a narrow space after the run read as ending the amount",
        RULES_LANES,
        ": c == 0xE2           ? before_no_80",
        ": c == 0xE2           ? ends_always",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "a scale letter alone read without its factor",
        RULES_LANES,
        "? LetterAlone{words->alone, 1}",
        "? LetterAlone{1.0, 0}",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "a scale letter after a space read as alone before a letter",
        RULES_LANES,
        "if (!is_ascii_letter(second)) {",
        "if (true) {",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "the longer cells of a block past its first four read as short",
        READER,
        "longer |= std::uint64_t{four} << i;",
        "longer |= std::uint64_t{four};",
        COLUMNS,
    ),
    fault(
        "digits of other scripts read by the ASCII vector steps",
        READER,
        "if (!is_ascii(text)) {",
        "if (false) {",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "an e after the run under the suffix rule read as no exponent",
        RULES_LANES,
        "if (first == after_e) {\n        return Suffix{1.0, stop, false};",
        "if (first == after_e) {\n        return Suffix{1.0, stop, true};",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "an e after the run not left to the full conversion",
        RULES_LANES,
        "if ((lanes.letters_of('e') & (run.lanes + run.start)) != 0) {",
        "if (false) {",
        RULES + "::test_table_through_columns",
    ),
    # ---- The full conversion under reading rules
    fault(
        "the rules' sign negates zero",
        RULES_TEXT,
        "if (units == SignUnits::None || value == 0.0) {",
        "if (units == SignUnits::None) {",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "a longer cell's parenthesis before its first digit taken as after it",
        CELL_STEPS,
        "if ((lanes_of(bytes, '(') & before) != 0) {",
        "if ((lanes_of(bytes, '(') & ~before) != 0) {",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "the sign's screen misses a minus after the amount",
        "sloppy/rules_sign.hpp",
        "return may_hold_sign<Text>(stop, end, false) ? SignUnits::AfterOnly : SignUnits::None;",
        "return SignUnits::None;",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "the sign alone negates zero",
        RULES_TEXT,
        "        unsigned_outcome.real == 0.0 || !negated_by_sign",
        "        !negated_by_sign",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "the BMP classes read from the other half of their byte",
        RULES_TEXT,
        "(pair >> ((code_point & 1) * 4)) & 0xF",
        "(pair >> ((~code_point & 1) * 4)) & 0xF",
        "tests/columns/test_character_classes.py",
    ),
    fault(
        "«Rs.300»'s letter looked for as a single unit",
        MARK_RUN,
        "const std::uint32_t before = step_before<Text>(begin, start).code_point;",
        "const std::uint32_t before = unit_value(start[-1]);",
        RULES + "::test_table_through_columns",
    ),
    # ---- The core's bounds
    fault(
        "short cells of 17 bytes read as one vector",
        READER,
        "_mm_cmpgt_epi32(sizes, _mm_set1_epi32(16))",
        "_mm_cmpgt_epi32(sizes, _mm_set1_epi32(17))",
        PARSE_COLUMN + "::test_cells_around_the_inline_and_vector_limits",
        more=(
            (
                "longer |= std::uint64_t{size > 16} << i;",
                "longer |= std::uint64_t{size > 17} << i;",
            ),
        ),
    ),
    fault(
        "a padded load one byte nearer the data's end",
        READER,
        "const std::int64_t padded_end = size - 16;",
        "const std::int64_t padded_end = size - 15;",
        RULES,
        PARSE_COLUMN,
        equivalent="the one byte read past the data is masked off with the other lanes past "
        "the cell; only the sanitizer build (scripts/sanitize.sh) sees the read",
    ),
    fault(
        "a short run of 20 digits read in 64 bits",
        "sloppy/short_run.hpp",
        "static constexpr std::size_t max_digits = 19;",
        "static constexpr std::size_t max_digits = 20;",
        *CORE,
    ),
    fault(
        "the whole-digit limit off by one",
        "sloppy/digit_run.cpp",
        "if (++run.significant > DigitRun::max_whole_digits) {",
        "if (++run.significant >= DigitRun::max_whole_digits) {",
        *CORE,
        equivalent="a whole part of 310 digits is at least 10^309, past the binary64 range "
        "whether it is read or declared huge: infinity either way",
    ),
    fault(
        "the leading fraction zeros limit off by one",
        "sloppy/digit_run.cpp",
        "if (++leading_fraction_zeros > DigitRun::max_leading_fraction_zeros) {",
        "if (++leading_fraction_zeros >= DigitRun::max_leading_fraction_zeros) {",
        *CORE,
        equivalent="a fraction with 400 zeros after the point is below 10^-400, far under "
        "half the smallest subnormal: zero whether it is read or declared tiny",
    ),
    fault(
        "one significant digit fewer kept",
        "sloppy/digit_run.cpp",
        "if (run.significant == DigitRun::max_significant) {",
        "if (run.significant == DigitRun::max_significant - 1) {",
        *CORE,
        equivalent="799 significant digits still hold the 767 that a halfway point between "
        "binary64 values can need, so the rounding never changes",
    ),
    fault(
        "the exact quotient taken for 54-bit mantissas",
        "sloppy/decimal.hpp",
        "if (mantissa <= std::uint64_t{1} << 53 && fraction_digits <= 22) {",
        "if (mantissa <= std::uint64_t{1} << 54 && fraction_digits <= 22) {",
        *CORE,
    ),
    fault(
        "the exact quotient for one fraction digit fewer",
        "sloppy/decimal.hpp",
        "if (mantissa <= std::uint64_t{1} << 53 && fraction_digits <= 22) {",
        "if (mantissa <= std::uint64_t{1} << 53 && fraction_digits <= 21) {",
        *CORE,
        equivalent="a run with 22 fraction digits then takes the full decimal conversion, "
        "which rounds it correctly too; only the time it takes changes",
    ),
    fault(
        "a block read beside the gathering left out of the validity",
        "columns/cell_gathering.hpp",
        "if (!slot.committed) {",
        "if (false) {",
        PARSE_COLUMN + "::test_python_cells_read_beside_their_gathering_match_parse",
    ),
    fault(
        "a block read where it was filled started again at its old first cell",
        "columns/cell_gathering.hpp",
        "current.block.commit(next);",
        "current.block.commit(0);",
        PARSE_COLUMN + "::test_python_cells_read_beside_their_gathering_match_parse",
    ),
    fault(
        "a short str's second word shifted by one byte too many",
        "columns/gathered_texts.hpp",
        "high >>= static_cast<unsigned>(16 - size) * 8 & 63;",
        "high >>= static_cast<unsigned>(17 - size) * 8 & 63;",
        PARSE_COLUMN + "::test_str_cells_of_every_length_match_parse",
    ),
    fault(
        "a short str's first word loaded from its start whatever its length",
        "columns/gathered_texts.hpp",
        "std::memcpy(&low, from + head - 8, 8);",
        "std::memcpy(&low, from, 8);",
        PARSE_COLUMN + "::test_str_cells_of_every_length_match_parse",
    ),
    fault(
        "a Latin-1 str in the gathering loop read from where an ASCII one's text starts",
        CELLS,
        "reinterpret_cast<const PyCompactUnicodeObject*>(item) + 1);",
        "reinterpret_cast<const PyASCIIObject*>(item) + 1);",
        PARSE_COLUMN + "::test_str_cells_of_every_length_match_parse",
    ),
    fault(
        "a str of 33 to 64 characters copied as its first and last sixteen bytes",
        CELLS,
        "copy_ends<32>(to, text, length);",
        "copy_ends<16>(to, text, length);",
        PARSE_COLUMN + "::test_str_cells_of_every_length_match_parse",
    ),
    fault(
        "a str of two-byte units read as one-byte ones",
        "columns/str_units.hpp",
        "return use(std::span<const std::uint16_t>(PyUnicode_2BYTE_DATA(text), length));",
        "return use(std::span<const std::uint8_t>(PyUnicode_1BYTE_DATA(text), length));",
        PARSE_COLUMN + "::test_odd_cells_at_block_edges_match_parse",
    ),
    fault(
        "a str of 17 to 32 characters copied as its first and last eight bytes",
        CELLS,
        "copy_ends<16>(to, text, length);",
        "copy_ends<8>(to, text, length);",
        PARSE_COLUMN + "::test_str_cells_of_every_length_match_parse",
    ),
    fault(
        "a text copied by its ends without its last bytes",
        "columns/gathered_texts.hpp",
        "std::memcpy(to + last, tail, Bytes);",
        "",
        PARSE_COLUMN + "::test_str_cells_of_every_length_match_parse",
    ),
    fault(
        "a NumPy str unit of 0x80 to 0xFF narrowed as the byte of its value",
        "columns/gathered_texts.hpp",
        "_mm_and_si128(any, _mm_set1_epi32(~0x7F))",
        "_mm_and_si128(any, _mm_set1_epi32(~0xFF))",
        PARSE_COLUMN + "::test_odd_cells_at_block_edges_match_parse",
        PARSE_COLUMN + "::test_numpy_str_cells_of_any_width_match_parse",
    ),
    fault(
        "a NumPy str cell's units past its last whole sixteen left out",
        "columns/gathered_texts.hpp",
        "length = top != 0 ? k + top : length;\n            if (k + 16 == width) {",
        "length = top != 0 ? k + top : length;\n            if (k + 32 > width) {",
        PARSE_COLUMN + "::test_numpy_str_cells_of_any_width_match_parse",
    ),
    fault(
        "a NumPy str cell of 17 to 32 units counted from its last sixteen unshifted",
        "columns/gathered_texts.hpp",
        "std::uint64_t{filled_lanes(last.bytes)} << shift",
        "std::uint64_t{filled_lanes(last.bytes)}",
        PARSE_COLUMN + "::test_numpy_str_cells_of_any_width_match_parse",
    ),
    fault(
        "a NumPy str cell of 17 to 32 units with its last sixteen unchecked for ASCII",
        "columns/gathered_texts.hpp",
        "beyond_ascii(_mm_or_si128(first.any, last.any))",
        "beyond_ascii(first.any)",
        PARSE_COLUMN + "::test_numpy_str_cells_of_any_width_match_parse",
        PARSE_COLUMN + "::test_numpy_str_units_beyond_ascii_are_text_wherever_they_stand",
    ),
    fault(
        "a NumPy str cell of 17 to 32 units written without its last sixteen",
        "columns/gathered_texts.hpp",
        "_mm_storeu_si128(reinterpret_cast<__m128i*>(to + shift), last.bytes);",
        "",
        PARSE_COLUMN + "::test_numpy_str_cells_of_any_width_match_parse",
    ),
    fault(
        "sixteen NULs past a wide NumPy str cell's first 32 units left unwritten",
        "columns/gathered_texts.hpp",
        "_mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_setzero_si128());",
        "",
        PARSE_COLUMN + "::test_wide_numpy_str_cells_keep_their_runs_of_nuls",
    ),
    fault(
        "a NumPy str cell beyond ASCII kept as its narrowed units",
        CELLS,
        "return size >= 0 ? size : encode_cell_units(to, cell_units, width);",
        "return size >= 0 ? size : without_trailing_nuls(cell_units, width);",
        PARSE_COLUMN + "::test_numpy_str_cells_of_any_width_match_parse",
        PARSE_COLUMN + "::test_odd_cells_at_block_edges_match_parse",
    ),
    fault(
        "a wide NumPy str cell's trailing NULs cut one unit too far",
        "columns/gathered_texts.hpp",
        "return length - 4 + (31 - std::countl_zero(set)) / 4 + 1;",
        "return length - 4 + (31 - std::countl_zero(set)) / 4;",
        PARSE_COLUMN + "::test_numpy_str_cells_of_any_width_match_parse",
    ),
    fault(
        "a NumPy string kept in its item copied as eight bytes",
        "columns/numpy_strings.cpp",
        "std::memcpy(to, item, packed_size);",
        "std::memcpy(to, item, 8);",
        PARSE_COLUMN + "::test_str_cells_of_every_length_match_parse",
    ),
    fault(
        "a NumPy string of 17 to 32 bytes in the arena copied as its first and last eight bytes",
        "columns/numpy_strings.cpp",
        "copy_ends<16>(to, view.bytes, size);",
        "copy_ends<8>(to, view.bytes, size);",
        PARSE_COLUMN + "::test_str_cells_of_every_length_match_parse",
    ),
    fault(
        "a cell of two vectors without the scale letters of its last sixteen bytes",
        "sloppy/cell_lanes.hpp",
        "        letters |= letter_lanes(rest);\n",
        "",
        RULES + "::test_corpus_column_is_its_values",
    ),
    fault(
        "a run that reaches the sixteenth lane taken as ended there",
        CELL_STEPS,
        "if (run.ends_inside || window + 16 == n) {",
        "if (true) {",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "a longer cell's digits past its sixteen lanes unseen",
        CELL_STEPS,
        "beyond.digits_after = beyond.after && first_of<false>(at, window + 16, n) != n;",
        "beyond.digits_after = false;",
        RULES + "::test_table_through_columns",
    ),
    # ---- Cells of 17 to 32 bytes under reading rules, from all their lanes
    fault(
        "a run of seventeen lanes among 32 read from sixteen",
        "sloppy/cell_lanes.hpp",
        "return mask_width(run.lanes) <= lanes_below(run.start) + 16;",
        "return mask_width(run.lanes) <= lanes_below(run.start) + 17;",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "the digits of a run among 32 lanes read from the last sixteen bytes",
        "sloppy/cell_lanes.hpp",
        "const unsigned window = std::min(lanes_below(start), last_window);",
        "const unsigned window = last_window;",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "the second vector of 32 lanes moved down one lane too few",
        "sloppy/cell_lanes.hpp",
        "rest(lanes_from(load_16(text + n - 16), 32 - n)) {}",
        "rest(lanes_from(load_16(text + n - 16), 31 - n)) {}",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "a group space after a run among 32 lanes not left to the full conversion",
        RULES_LANES,
        "later_digits = end & (gaps | (lanes.wide() & (Mask{0} - Mask{later_digits != 0})));",
        "later_digits = end & (lanes.wide() & (Mask{0} - Mask{later_digits != 0}));",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "a minus sign before letters that a letter follows the amount of read as a sign",
        RULES_LANES,
        "if (letters == 0 || !is_ascii_letter(next)) {",
        "if (true) {",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "a minus sign after a letter or digit read as a sign without a currency code",
        RULES_LANES,
        "? currency_code_before(lane, at - 1)",
        "? 1",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "letters after the amount not read as currency text by the lanes",
        RULES_LANES,
        "if (is_ascii_letter(c) ? ++letters > 4 : c != ' ' && c != '$' && c != '.') {",
        "if (c != ' ' && c != '$' && c != '.') {",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "a mark after a letter starting the run in the lanes",
        RULES_LANES,
        "start <<= 1;",
        "",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "a wide space after a run taken by the lanes for a character that ends it",
        RULES_LANES,
        "(c == 0xE2 && (next == 0x80 || next == 0xB9))",
        "(c == 0xE2 && next == 0xB9)",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "a group space after a decimal comma read on by the lanes",
        RULES_LANES,
        "run &= (late_spaces & (Mask{0} - late_spaces)) - 1;",
        "",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "a space before four digits read as a group space by the lanes",
        RULES_LANES,
        "(digits >> 3) & ~(digits >> 4);",
        "(digits >> 3);",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "three digits after a space at the end of a longer cell's lanes read as no group",
        RULES_LANES,
        "unknown = digits_after && stop + 4 >= 16 && (digits",
        "unknown = false && (digits",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "a space before exactly three digits read as no group by the lanes",
        RULES_LANES,
        "(marks & digits >> 1) | group_spaces;",
        "(marks & digits >> 1);",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "a wide group mark after a run among 32 lanes not left to the full conversion",
        RULES_LANES,
        "later_digits = end & (gaps | (lanes.wide() & (Mask{0} - Mask{later_digits != 0})));",
        "later_digits = end & gaps;",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "a cell's sign byte in its lanes read as none",
        CELL_STEPS,
        "if (sign_lanes(lanes) == 0) {",
        "if (true) {",
        RULES + "::test_table_through_columns",
    ),
    fault(
        "a cell past 32 bytes without the scale letters away from its run",
        CELL_STEPS,
        "run.reading.value *= scale_anywhere_of(text);",
        "run.reading.value *= letter_scale(load_16(at + window));",
        RULES + "::test_corpus_column_is_its_values",
    ),
]


# ---------------------------------------------------------------------------------------------
# The run.

SKIPPED = {".git", "build", "_skbuild", "dist", "wheelhouse", "__pycache__", ".hypothesis"}
SKIPPED_SUFFIXES = (".so", ".pyd", ".pyc")


def sync_tree(source: Path, target: Path) -> None:
    """Copies the tree into `target`, leaving files that are unchanged as they are."""
    wanted = set()
    for directory, names, files in os.walk(source):
        names[:] = [n for n in names if n not in SKIPPED and not n.startswith((".venv", "."))]
        for name in files:
            if name.endswith(SKIPPED_SUFFIXES):
                continue
            path = Path(directory, name)
            relative = path.relative_to(source)
            wanted.add(relative)
            copy = target / relative
            data = path.read_bytes()
            if not copy.exists() or copy.read_bytes() != data:
                copy.parent.mkdir(parents=True, exist_ok=True)
                copy.write_bytes(data)
    for directory, _, files in os.walk(target):
        for name in files:
            relative = Path(directory, name).relative_to(target)
            if relative not in wanted and relative.parts[0] not in SKIPPED:
                (target / relative).unlink()


def run(command: list[str], **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def configure(source: Path, build: Path) -> None:
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    result = run(
        ["cmake", "-S", str(source), "-B", str(build), *generator, "-DCMAKE_BUILD_TYPE=Release",
         "-DTUMBOL_BUILD_MODULE=ON", f"-DPython_EXECUTABLE={sys.executable}"]
    )  # fmt: skip
    if result.returncode != 0:
        sys.exit(f"mutate.py: CMake configuration failed:\n{result.stdout}{result.stderr}")


def build_modules(build: Path, jobs: int) -> subprocess.CompletedProcess:
    # Warnings are left as warnings: a planted fault may well leave a variable unused.
    return run(
        ["cmake", "--build", str(build), "--target", "tumbol", "tumbol_columns_native",
         "--parallel", str(jobs)]
    )  # fmt: skip


def run_tests(source: Path, build: Path, tests: tuple[str, ...], timeout: float) -> tuple[str, str]:
    """('passed' | 'failed' | 'crashed' | 'timeout' | 'no tests' | 'error', detail)."""
    env = dict(os.environ, PYTHONPATH=str(build), PYTHONDONTWRITEBYTECODE="1")
    command = [sys.executable, "-m", "pytest", "-x", "-q", "-p", "no:cacheprovider", *tests]
    try:
        result = run(command, cwd=source, env=env, timeout=timeout)
    except subprocess.TimeoutExpired:
        return "timeout", f"no result within {timeout:.0f} s"
    failed = [line for line in result.stdout.splitlines() if line.startswith(("FAILED", "ERROR"))]
    last = result.stdout.strip().splitlines()[-1:] or [""]
    detail = failed[0][:110] if failed else last[0][:110]
    if result.returncode == 0:
        return "passed", ""
    if result.returncode == 1:
        return "failed", detail
    if result.returncode < 0:
        return "crashed", f"signal {-result.returncode}"
    if result.returncode == 5:
        return "no tests", " ".join(tests)
    return "error", f"pytest exit {result.returncode}: {detail}"


def check_import(source: Path, build: Path) -> None:
    env = dict(os.environ, PYTHONPATH=str(build))
    check = (
        "import sys, tumbol, tumbol_columns._native as n; "
        "sys.exit(not all(m.__file__.startswith(sys.argv[1]) for m in (tumbol, n)))"
    )
    if run([sys.executable, "-c", check, f"{build}{os.sep}"], cwd=source, env=env).returncode:
        sys.exit(f"mutate.py: the modules do not load from {build}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.partition("\n\n")[0])
    parser.add_argument("--scratch", type=Path, default=ROOT / "build" / "mutate")
    parser.add_argument("--only", nargs="*", default=[], help="faults whose name holds any TEXT")
    parser.add_argument("--list", action="store_true", help="list the faults and stop")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--timeout", type=float, default=600.0, help="seconds per test run")
    parser.add_argument("--no-baseline", action="store_true", help="skip the unmutated run")
    args = parser.parse_args()

    faults = [f for f in FAULTS if not args.only or any(t in f.name for t in args.only)]
    if args.list:
        for f in faults:
            print(f"{f.name}  [{f.file}]  {' '.join(f.tests)}")
        return 0
    source = args.scratch / "src"
    build = args.scratch / "build"
    print(f"mutate.py: copying the tree into {source}", flush=True)
    sync_tree(ROOT, source)
    configure(source, build)
    result = build_modules(build, args.jobs)
    if result.returncode != 0:
        sys.exit(f"mutate.py: the unmutated tree does not build:\n{result.stdout[-4000:]}")
    check_import(source, build)
    if not args.no_baseline:
        tests = tuple(dict.fromkeys(t for f in faults for t in f.tests))
        print(f"mutate.py: the unmutated tree against {len(tests)} test sets", flush=True)
        outcome, detail = run_tests(source, build, tests, args.timeout)
        if outcome != "passed":
            sys.exit(f"mutate.py: the tests fail without any fault ({outcome}): {detail}")

    rows = []
    for f in faults:
        path = source / f.file
        original = path.read_text()
        text = original
        missing = [old for old, _ in f.edits if text.count(old) != 1]
        if missing:
            found = [original.count(old) for old in missing]
            print(
                f"\n!!! mutate.py: SNIPPET NOT FOUND exactly once in {f.file} for «{f.name}» "
                f"(found {found} times): the code changed; update FAULTS.\n{missing[0]}\n",
                file=sys.stderr,
                flush=True,
            )
            rows.append((f, "SNIPPET-NOT-FOUND", f"{f.file}: {missing[0][:60]!r}"))
            continue
        for old, new in f.edits:
            text = text.replace(old, new)
        started = time.monotonic()
        try:
            path.write_text(text)
            built = build_modules(build, args.jobs)
            if built.returncode != 0:
                errors = [line for line in built.stdout.splitlines() if "error" in line]
                rows.append((f, "BUILD-FAILED", (errors or ["?"])[0][:110]))
                continue
            outcome, detail = run_tests(source, build, f.tests, args.timeout)
        finally:
            path.write_text(original)
        if outcome in ("failed", "crashed", "timeout"):
            verdict = "caught" if not f.equivalent else "CAUGHT-BUT-MARKED-EQUIVALENT"
            note = f"{outcome}: {detail}"
        elif outcome == "passed":
            verdict = "equivalent" if f.equivalent else "SURVIVED"
            note = f.equivalent
        else:
            verdict, note = outcome.upper(), detail
        rows.append((f, verdict, note))
        print(f"  {verdict:<10} {f.name} ({time.monotonic() - started:.0f} s)", flush=True)

    # Leave the copy as the tree is, built.
    build_modules(build, args.jobs)
    width = max(len(f.name) for f, _, _ in rows)
    print(f"\n{'fault':<{width}}  {'file':<36}  {'result':<10}  note")
    for f, verdict, note in rows:
        print(f"{f.name:<{width}}  {f.file:<36}  {verdict:<10}  {note}")
    counts = {v: sum(1 for _, verdict, _ in rows if verdict == v) for _, v, _ in rows}
    print("\n" + ", ".join(f"{n} {v}" for v, n in counts.items()) + f" of {len(rows)} planted")
    return 0 if set(counts) <= {"caught", "equivalent"} else 1


if __name__ == "__main__":
    sys.exit(main())
