/*
 * Serializes key packages and signs them. One content encoder feeds both the wire form and the
 * signed bytes, so signer and verifier cover the same fields, and decode reads fields in the order
 * encode writes them. Signing must come last, since a later change to a field, the leaf included,
 * breaks the signature.
 */
#include "mls/key_package.h"

namespace mls {

void KeyPackage::encode_content(Writer& w) const {
  w.u16(version);
  w.u16(cipher_suite);
  w.opaque(init_key);
  leaf_node.encode(w);
  encode_extensions(w, extensions);
}

void KeyPackage::encode(Writer& w) const {
  encode_content(w);
  w.opaque(signature);
}

base::Bytes KeyPackage::encoded() const {
  Writer w;
  encode(w);
  return w.take();
}

base::Result<KeyPackage, Error> KeyPackage::decode(Reader& r) {
  KeyPackage k;
  k.version = TRY(r.u16());
  k.cipher_suite = TRY(r.u16());
  k.init_key = TRY(r.opaque_bytes());
  k.leaf_node = TRY(LeafNode::decode(r));
  k.extensions = TRY(decode_extensions(r));
  k.signature = TRY(r.opaque_bytes());
  return k;
}

void KeyPackage::sign(const SignatureKeyPair& key) {
  Writer w;
  encode_content(w);
  signature = sign_with_label(key, "KeyPackageTBS", w.bytes());
}

base::Result<void, Error> KeyPackage::verify_signature() const {
  Writer w;
  encode_content(w);
  return verify_with_label(leaf_node.signature_key, "KeyPackageTBS", w.bytes(), signature);
}

// The hash covers the signature too, so the reference is final only once sign has run.
Hash KeyPackage::ref() const { return ref_hash("MLS 1.0 KeyPackage Reference", encoded()); }

}  // namespace mls
