/*
 * Explicitly instantiates the JSON readers for the two boundary body types, so their code is
 * generated in this translation unit.
 */
#include "messenger_gateway_client/roster_boundary.h"

template base::Result<void, wire_json::JsonError>
wire_json::read<messenger_gateway_client::roster_boundary::RawBoundaryBody>(
    wire_json::Reader& r, messenger_gateway_client::roster_boundary::RawBoundaryBody& value);
template base::Result<void, wire_json::JsonError>
wire_json::read<messenger_gateway_client::roster_boundary::RawBoundaryRows>(
    wire_json::Reader& r, messenger_gateway_client::roster_boundary::RawBoundaryRows& value);
