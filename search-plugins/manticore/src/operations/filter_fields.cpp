#include "operations/filter_fields.h"

namespace msp::operations {

translate::NumberFields number_fields(const catalog::DatasetSpec& dataset) {
  using catalog::FieldType;
  return translate::NumberFields{
      .integers = {dataset.of(FieldType::INTEGER), dataset.of(FieldType::BIGINT), dataset.of(FieldType::BOOL),
                   dataset.of(FieldType::TIMESTAMP)},
      .integer_sets = dataset.of(FieldType::MULTI64),
      .floats = dataset.of(FieldType::FLOAT),
      .json = dataset.of(FieldType::JSON),
  };
}

translate::FilterForm filter_form(const catalog::DatasetSpec* dataset) {
  translate::FilterForm form;
  if (dataset != nullptr) form.numbers = number_fields(*dataset);
  return form;
}

}  // namespace msp::operations
