// What the filter translation knows of a dataset's fields (how the server
// compares a number with each, translate/filter/filter_form.h), from the catalog.
// A dataset outside the catalog gets the form that writes every value as
// given: its table is the server's to judge. Pure; safe from any number of
// threads.
#pragma once

#include "catalog/catalog.h"
#include "translate/filter/filter_form.h"

namespace msp::operations {

translate::NumberFields number_fields(const catalog::DatasetSpec& dataset);

// The form a filter on `dataset` is first sent in; null: outside the catalog.
translate::FilterForm filter_form(const catalog::DatasetSpec* dataset);

}  // namespace msp::operations
