/*
 * Instantiates the JSON reader and writer of EncryptedEnvelope, so that other translation units
 * can link to one compiled copy.
 */
#include "messenger_crypto/encrypted_envelope.h"

template base::Result<void, wire_json::JsonError>
wire_json::read<messenger_crypto::EncryptedEnvelope>(wire_json::Reader& r,
                                                     messenger_crypto::EncryptedEnvelope& value);
template void wire_json::write<messenger_crypto::EncryptedEnvelope>(
    wire_json::Writer& w, const messenger_crypto::EncryptedEnvelope& value);
