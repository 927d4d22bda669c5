/*
 * Encodes, decodes, creates and signs the leaf nodes that describe a member. The source of a leaf
 * decides which fields follow it on the wire and whether its signature is tied to a group and
 * position. The same content encoder produces the stored form and the signed bytes, so its field
 * order must match decode exactly.
 */
#include "mls/leaf_node.h"

namespace mls {
namespace {

void write_u16s(Writer& w, const std::vector<uint16_t>& values) {
  w.vector([&](Writer& inner) {
    for (uint16_t v : values) inner.u16(v);
  });
}

base::Result<std::vector<uint16_t>, Error> read_u16s(Reader& r) {
  return read_vector<uint16_t>(r, [](Reader& in) { return in.u16(); });
}

}  // namespace

void Credential::encode(Writer& w) const {
  w.u16(type);
  // decode accepts basic and X.509 credentials only, so the other branch is the certificate list
  // of X.509.
  if (type == kCredentialBasic) {
    w.opaque(identity);
  } else {
    w.vector([&](Writer& inner) {
      for (const auto& c : certificates) inner.opaque(c);
    });
  }
}

base::Result<Credential, Error> Credential::decode(Reader& r) {
  Credential c;
  c.type = TRY(r.u16());
  switch (c.type) {
    case kCredentialBasic:
      c.identity = TRY(r.opaque_bytes());
      break;
    case kCredentialX509:
      c.certificates =
          TRY(read_vector<base::Bytes>(r, [](Reader& in) { return in.opaque_bytes(); }));
      break;
    // The type decides the shape of the body, so an unknown type leaves no way to find where the
    // credential ends.
    default:
      return base::fail(Error::InvalidValue);
  }
  return c;
}

Capabilities Capabilities::defaults() {
  // verify_key_package requires the protocol version, the cipher suite, the credential type and
  // each leaf extension type to be listed, so support for a new one has to be added here too.
  return {{1}, {0x0001, 0x0002, 0x0003, 0x004D}, {}, {}, {kCredentialBasic}};
}

void Capabilities::encode(Writer& w) const {
  write_u16s(w, versions);
  write_u16s(w, cipher_suites);
  write_u16s(w, extensions);
  write_u16s(w, proposals);
  write_u16s(w, credentials);
}

base::Result<Capabilities, Error> Capabilities::decode(Reader& r) {
  Capabilities c;
  c.versions = TRY(read_u16s(r));
  c.cipher_suites = TRY(read_u16s(r));
  c.extensions = TRY(read_u16s(r));
  c.proposals = TRY(read_u16s(r));
  c.credentials = TRY(read_u16s(r));
  return c;
}

Lifetime Lifetime::starting(uint64_t now) {
  // Taking now in seconds, the range opens an hour early, which tolerates a peer whose clock is
  // slightly behind, and closes 84 days later. For now = 10000 it runs from 6400 to 7267600. Below
  // 3600 the start is held at 0, because the unsigned subtraction would wrap.
  return {now >= 3600 ? now - 3600 : 0, now + 7'257'600};
}

LeafNode LeafNode::fresh(base::ByteView encryption_key, const Credential& credential,
                         const SignatureKeyPair& signer, uint64_t now) {
  LeafNode leaf;
  leaf.encryption_key.assign(encryption_key.begin(), encryption_key.end());
  leaf.signature_key.assign(signer.public_key.begin(), signer.public_key.end());
  leaf.credential = credential;
  leaf.capabilities = Capabilities::defaults();
  leaf.source = LeafNodeSource::KeyPackage;
  leaf.lifetime = Lifetime::starting(now);
  // Signing is last because it covers the fields set above. The empty group id and index 0 are
  // ignored, since to_be_signed leaves them out for this source.
  leaf.sign(signer, {}, 0);
  return leaf;
}

void LeafNode::encode_content(Writer& w) const {
  w.opaque(encryption_key);
  w.opaque(signature_key);
  credential.encode(w);
  capabilities.encode(w);
  w.u8(uint8_t(source));
  // An Update leaf adds nothing here; the source byte already tells decode that no extra field
  // follows.
  if (source == LeafNodeSource::KeyPackage) {
    w.u64(lifetime.not_before);
    w.u64(lifetime.not_after);
  } else if (source == LeafNodeSource::Commit) {
    w.opaque(parent_hash);
  }
  encode_extensions(w, extensions);
}

void LeafNode::encode(Writer& w) const {
  encode_content(w);
  w.opaque(signature);
}

base::Bytes LeafNode::encoded() const {
  Writer w;
  encode(w);
  return w.take();
}

base::Result<LeafNode, Error> LeafNode::decode(Reader& r) {
  LeafNode n;
  n.encryption_key = TRY(r.opaque_bytes());
  n.signature_key = TRY(r.opaque_bytes());
  n.credential = TRY(Credential::decode(r));
  n.capabilities = TRY(Capabilities::decode(r));
  const uint8_t source = TRY(r.u8());
  switch (source) {
    case uint8_t(LeafNodeSource::KeyPackage):
      n.lifetime.not_before = TRY(r.u64());
      n.lifetime.not_after = TRY(r.u64());
      break;
    case uint8_t(LeafNodeSource::Update):
      break;
    case uint8_t(LeafNodeSource::Commit):
      n.parent_hash = TRY(r.opaque_bytes());
      break;
    default:
      return base::fail(Error::InvalidValue);
  }
  // The cast waits until the switch has accepted the byte, so source only takes one of the three
  // known values.
  n.source = LeafNodeSource(source);
  n.extensions = TRY(decode_extensions(r));
  n.signature = TRY(r.opaque_bytes());
  return n;
}

base::Bytes LeafNode::to_be_signed(base::ByteView group_id, uint32_t leaf_index) const {
  Writer w;
  encode_content(w);
  // A key package leaf is made before it has a group or a position, so neither can be signed.
  // Other leaves are bound to both, and moving one to another group or index makes verify fail.
  if (source != LeafNodeSource::KeyPackage) {
    w.opaque(group_id);
    w.u32(leaf_index);
  }
  return w.take();
}

void LeafNode::sign(const SignatureKeyPair& key, base::ByteView group_id, uint32_t leaf_index) {
  signature = sign_with_label(key, "LeafNodeTBS", to_be_signed(group_id, leaf_index));
}

base::Result<void, Error> LeafNode::verify(base::ByteView group_id, uint32_t leaf_index) const {
  return verify_with_label(signature_key, "LeafNodeTBS", to_be_signed(group_id, leaf_index),
                           signature);
}

}  // namespace mls
