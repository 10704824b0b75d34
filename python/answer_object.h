// jorvip.Answer: what Database.lookup answers with. A small object that
// reads as the dict of jorvip-cli --json's members (query, address, start,
// end, country, area, found, status) and equals that dict, made for a
// lookup in a fraction of a dict's time: it keeps the numbers and makes the
// dotted texts when they are read, and shares the location's texts, made
// once per loaded database.
#pragma once

#include <Python.h>

#include <cstdint>

namespace jorvip::python {

// Makes the type and its keys; false with an exception set.
bool ReadyAnswerType();
PyTypeObject* AnswerType();

// A new answer (references to `query`, `country` and `area` taken; the two
// texts may be null unless found), or null with an exception set.
// `status` is an AnswerStatus value.
PyObject* NewAnswer(PyObject* query, std::uint8_t status, std::uint32_t address, std::uint32_t start,
                    std::uint32_t end, PyObject* country, PyObject* area);

}  // namespace jorvip::python
