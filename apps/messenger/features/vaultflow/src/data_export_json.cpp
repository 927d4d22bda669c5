/*
 * Explicitly instantiates DataExport's JSON writer and reader, keeping their generated code in
 * this translation unit.
 */
#include "messenger_app/vaultflow/data_export.h"

template std::string wire_json::to_json(const messenger_app::vaultflow::DataExport& value);
template base::Result<messenger_app::vaultflow::DataExport, wire_json::JsonError>
wire_json::from_json<messenger_app::vaultflow::DataExport>(std::string_view text);
