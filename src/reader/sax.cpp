// The SAX2 callbacks that turn libxml2's parse into the nodes a tree of the
// document would hold, in its order: the characters between two other nodes
// make one text, an empty-element tag has no end, and the comments and
// processing instructions of the DTD are none. libxml2's own handlers keep
// the DTD, its entities and defaults, and print every report.
//
// An entity's replacement text is parsed by libxml2's own handlers into the
// entity's nodes, which libxml2 copies in at each reference under the
// context's current node; they are handed over from there as the document's
// own. So an entity costs, reports and is refused (a reference loop, an
// expansion too large) as it does where libxml2 builds a tree.
#include "reader/sax.h"

#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>

#include <cstring>

namespace {

SaxParseRecord& fncState(void* context) {
  return *static_cast<SaxParseRecord*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

const char* fncText(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

int fncDepth(const SaxParseRecord& sax) { return static_cast<int>(sax.open.size()) + sax.copyDepth; }

bool fncBlank(const std::string& text) { return text.find_first_not_of(" \t\n\r") == std::string::npos; }

// The text or CDATA section gathered so far is whole: another node begins.
void fncFlushText(SaxParseRecord& sax) {
  if (!sax.gathering) return;
  sax.gathering = false;
  NodeRecord node;
  node.kind = sax.gatherKind == kNodeCdata ? kNodeCdata : fncBlank(sax.text) ? kNodeBlank : kNodeText;
  node.value = sax.text.c_str();
  node.valueLength = sax.text.size();
  node.depth = fncDepth(sax);
  fncXmlNode(node, *sax.parse);
}

// Characters go on the text being gathered. A CDATA section of the document
// goes on a section just before it; a copied one begins a node of its own.
void fncGather(SaxParseRecord& sax, NodeKindValue kind, const xmlChar* text, std::size_t length, bool joinsSection) {
  if (!sax.gathering || sax.gatherKind != kind || (kind == kNodeCdata && !joinsSection)) {
    fncFlushText(sax);
    sax.gathering = true;
    sax.gatherKind = kind;
    sax.text.clear();
  }
  sax.text.append(fncText(text), length);
}

// The attributes of an element are kept in room made for them all at once,
// so that each stays where it is while the others are added.
void fncAttributesBegin(SaxParseRecord& sax, std::size_t room) {
  sax.attrBytes.clear();
  sax.attrBytes.reserve(room);
  sax.attrs.clear();
}

// `length` bytes of `text`, kept with a NUL.
const char* fncKeep(SaxParseRecord& sax, const char* text, std::size_t length) {
  const std::size_t at = sax.attrBytes.size();
  sax.attrBytes.append(text, length).push_back('\0');
  return sax.attrBytes.data() + at;
}

// first:second, kept with a NUL.
const char* fncJoined(SaxParseRecord& sax, const char* first, const char* second) {
  const std::size_t at = sax.attrBytes.size();
  sax.attrBytes.append(first).append(1, ':').append(second).push_back('\0');
  return sax.attrBytes.data() + at;
}

std::size_t fncLength(const xmlChar* text) { return text != nullptr ? std::strlen(fncText(text)) : 0; }

// The room a name takes with its prefix, its colon and a NUL.
std::size_t fncNameRoom(const xmlChar* prefix, const xmlChar* name) {
  return prefix != nullptr ? fncLength(prefix) + fncLength(name) + 2 : 0;
}

// A name as written: prefix:name, or the name itself (libxml2's, which lasts
// the callback) where it has no prefix.
const char* fncQualified(SaxParseRecord& sax, const xmlChar* prefix, const xmlChar* name) {
  return prefix != nullptr ? fncJoined(sax, fncText(prefix), fncText(name)) : fncText(name);
}

void fncAddNamespace(SaxParseRecord& sax, const xmlChar* prefix, const xmlChar* uri) {
  sax.attrs.push_back({prefix != nullptr ? fncJoined(sax, "xmlns", fncText(prefix)) : "xmlns",
                       uri != nullptr ? fncText(uri) : "", fncLength(uri)});
}

// An element's name as written, kept apart from its attributes.
const char* fncElementName(SaxParseRecord& sax, const xmlChar* prefix, const xmlChar* name) {
  if (prefix == nullptr) return fncText(name);
  sax.name.assign(fncText(prefix)).append(":").append(fncText(name));
  return sax.name.c_str();
}

void fncListAttributes(const SaxParseRecord& sax, NodeRecord& node) {
  node.attrs = sax.attrs.data();
  node.attrCount = static_cast<int>(sax.attrs.size());
}

// The element's namespace declarations, then its attributes, as a tree of it
// gives them. The DTD's defaults come last and stand only where the options
// complete the attributes; those of namespace declarations always stand.
// Each value is handed over where libxml2 holds it, which lasts the callback.
void fncCollectAttributes(SaxParseRecord& sax, xmlParserCtxtPtr context, int namespaceCount,
                          const xmlChar** namespaces, int attributeCount, int defaulted,
                          const xmlChar** attributes) {
  if ((context->loadsubset & XML_COMPLETE_ATTRS) == 0) attributeCount -= defaulted;
  std::size_t room = 0;
  for (int i = 0; i < namespaceCount; ++i) room += fncLength(namespaces[2 * i]) + 7;
  for (int i = 0; i < attributeCount; ++i) {
    const xmlChar* const* attribute = attributes + 5 * i;  // name, prefix, URI, value, end
    room += fncNameRoom(attribute[1], attribute[0]);
  }
  fncAttributesBegin(sax, room);
  for (int i = 0; i < namespaceCount; ++i) fncAddNamespace(sax, namespaces[2 * i], namespaces[2 * i + 1]);
  for (int i = 0; i < attributeCount; ++i) {
    const xmlChar* const* attribute = attributes + 5 * i;
    sax.attrs.push_back({fncQualified(sax, attribute[1], attribute[0]), fncText(attribute[3]),
                         static_cast<std::size_t>(attribute[4] - attribute[3])});
  }
}

void fncHandElement(SaxParseRecord& sax, const char* name, int depth, bool empty) {
  NodeRecord node;
  node.kind = kNodeElement;
  node.name = name;
  node.depth = depth;
  node.empty = empty;
  fncListAttributes(sax, node);
  fncXmlNode(node, *sax.parse);
}

void fncHandEnd(SaxParseRecord& sax, const char* name) {
  NodeRecord node;
  node.kind = kNodeEnd;
  node.name = name;
  node.depth = fncDepth(sax);
  fncXmlNode(node, *sax.parse);
}

void fncHandComment(SaxParseRecord& sax, const xmlChar* value) {
  fncFlushText(sax);
  NodeRecord node;
  node.kind = kNodeComment;
  node.value = fncText(value);
  node.valueLength = fncLength(value);
  node.depth = fncDepth(sax);
  fncXmlNode(node, *sax.parse);
}

// ---- The nodes copied in for an entity's reference -----------------------

void fncCopiedAttributes(SaxParseRecord& sax, xmlNodePtr element) {
  std::vector<xmlChar*> values;
  std::size_t room = 0;
  for (const xmlNs* ns = element->nsDef; ns != nullptr; ns = ns->next) room += fncLength(ns->prefix) + 7;
  for (xmlAttrPtr attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
    values.push_back(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attribute)));
    room += fncNameRoom(attribute->ns != nullptr ? attribute->ns->prefix : nullptr, attribute->name) +
            fncLength(values.back()) + 1;
  }
  fncAttributesBegin(sax, room);
  for (const xmlNs* ns = element->nsDef; ns != nullptr; ns = ns->next) fncAddNamespace(sax, ns->prefix, ns->href);
  std::size_t k = 0;
  for (xmlAttrPtr attribute = element->properties; attribute != nullptr; attribute = attribute->next, ++k) {
    const char* name = fncQualified(sax, attribute->ns != nullptr ? attribute->ns->prefix : nullptr, attribute->name);
    const std::size_t length = fncLength(values[k]);
    sax.attrs.push_back({name, fncKeep(sax, values[k] != nullptr ? fncText(values[k]) : "", length), length});
    xmlFree(values[k]);
  }
}

// A copied element is empty, and so has no end node, where libxml2 marks it
// so (the last one of an entity's text that has no children).
void fncHandCopy(SaxParseRecord& sax, xmlNodePtr node) {
  switch (node->type) {
    case XML_TEXT_NODE:
      fncGather(sax, kNodeText, node->content, std::strlen(fncText(node->content)), true);
      sax.textMeasured = false;
      break;
    case XML_CDATA_SECTION_NODE:
      fncGather(sax, kNodeCdata, node->content, std::strlen(fncText(node->content)), false);
      break;
    case XML_COMMENT_NODE: fncHandComment(sax, node->content); break;
    case XML_ELEMENT_NODE: {
      fncFlushText(sax);
      const bool empty = node->children == nullptr && (node->extra & 1) != 0;
      const xmlChar* prefix = node->ns != nullptr ? node->ns->prefix : nullptr;
      fncCopiedAttributes(sax, node);
      fncHandElement(sax, fncElementName(sax, prefix, node->name), fncDepth(sax), empty);
      ++sax.copyDepth;
      for (xmlNodePtr child = node->children; child != nullptr; child = child->next) fncHandCopy(sax, child);
      fncFlushText(sax);
      --sax.copyDepth;
      if (!empty) fncHandEnd(sax, fncElementName(sax, prefix, node->name));
      break;
    }
    default: fncFlushText(sax); break;
  }
}

// Hands over, then frees, what libxml2 copied in for references since the
// document's last callback.
void fncTakeCopies(SaxParseRecord& sax, xmlParserCtxtPtr context) {
  const xmlNodePtr parent = context->node;
  if (parent == nullptr || parent->children == nullptr) return;
  for (xmlNodePtr node = parent->children; node != nullptr; node = node->next) fncHandCopy(sax, node);
  while (parent->children != nullptr) {
    const xmlNodePtr node = parent->children;
    xmlUnlinkNode(node);
    xmlFreeNode(node);
  }
}

// ---- The document's own nodes ----------------------------------------------

// Runs a callback unless the node handler failed already: for an entity's
// text, `own`, libxml2's own handler, which builds the entity's nodes; for
// the document, `work`, once the nodes copied in since the last callback are
// handed over. What the handler raises is kept and raised again once
// libxml2's call returns: it must not pass through libxml2. The parse goes on
// to the end of the chunk, as it did while the failing node waited to be
// handed over, but hands nothing over.
template <typename Own, typename Work>
void fncDispatch(void* context, Own own, Work work) {
  SaxParseRecord& sax = fncState(context);
  if (sax.failure) return;
  const auto ctxt = static_cast<xmlParserCtxtPtr>(context);
  if (ctxt != sax.ctxt) {
    own(ctxt);
    return;
  }
  try {
    fncTakeCopies(sax, ctxt);
    work(sax, ctxt);
  } catch (...) {
    sax.failure = std::current_exception();
  }
}

// True when an attribute of the element can be an ID: xml:id, or any where
// the DTD declares attributes. libxml2 registers IDs as it builds a tree and
// reports one given twice.
bool fncMayHoldId(xmlParserCtxtPtr context, int attributeCount, const xmlChar** attributes) {
  const xmlDocPtr doc = context->myDoc;
  if (doc != nullptr && (doc->extSubset != nullptr || (doc->intSubset != nullptr && doc->intSubset->attributes != nullptr))) {
    return true;
  }
  for (int i = 0; i < attributeCount; ++i) {
    if (attributes[5 * i + 1] == context->str_xml && xmlStrEqual(attributes[5 * i], BAD_CAST "id")) return true;
  }
  return false;
}

// The element goes on the context's node stack, where libxml2 bounds the
// depth of a document (and reports one too deep, and stops) and copies in an
// entity's nodes. One that may hold an ID is built by libxml2's own handler,
// which registers its IDs, and freed at its end. False when the parse stopped.
bool fncStack(SaxParseRecord& sax, xmlParserCtxtPtr context, const xmlChar* localname, int attributeCount,
              int defaulted, const xmlChar** attributes, SaxOpenRecord& open) {
  if (fncMayHoldId(context, attributeCount, attributes)) {
    const int depth = context->nodeNr;
    xmlSAX2StartElementNs(context, localname, nullptr, nullptr, 0, nullptr, attributeCount, defaulted, attributes);
    if (context->nodeNr == depth) return false;
    open.built = context->node;
    xmlUnlinkNode(open.built);
  } else {
    // Of the document, as a built element's parent must be: the texts of its
    // attributes come from the document's dictionary.
    if (sax.stackNode == nullptr) sax.stackNode = xmlNewDocNode(context->myDoc, nullptr, BAD_CAST "element", nullptr);
    if (sax.stackNode == nullptr || nodePush(context, sax.stackNode) < 0) return false;
  }
  open.stacked = true;
  return true;
}

void fncStartElement(void* context, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                     int namespaceCount, const xmlChar** namespaces, int attributeCount, int defaulted,
                     const xmlChar** attributes) {
  fncDispatch(
      context,
      [&](xmlParserCtxtPtr ctxt) {
        xmlSAX2StartElementNs(ctxt, localname, prefix, uri, namespaceCount, namespaces, attributeCount, defaulted,
                              attributes);
      },
      [&](SaxParseRecord& sax, xmlParserCtxtPtr ctxt) {
        SaxOpenRecord open;
        if (!fncStack(sax, ctxt, localname, attributeCount, defaulted, attributes, open)) return;
        // A start tag that breaks off after its attributes is reported next;
        // it is no element of the document, and neither is the text before
        // it whole.
        const xmlChar* after = ctxt->input->cur;
        open.empty = after[0] == '/';
        sax.open.push_back(open);
        if (after[0] != '>' && (after[0] != '/' || after[1] != '>')) return;
        fncFlushText(sax);
        fncCollectAttributes(sax, ctxt, namespaceCount, namespaces, attributeCount, defaulted, attributes);
        fncHandElement(sax, fncElementName(sax, prefix, localname), fncDepth(sax) - 1, open.empty);
      });
}

void fncEndElement(void* context, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
  fncDispatch(
      context, [&](xmlParserCtxtPtr ctxt) { xmlSAX2EndElementNs(ctxt, localname, prefix, uri); },
      [&](SaxParseRecord& sax, xmlParserCtxtPtr ctxt) {
        fncFlushText(sax);
        if (sax.open.empty()) return;
        const SaxOpenRecord open = sax.open.back();
        sax.open.pop_back();
        if (open.stacked) nodePop(ctxt);
        if (open.built != nullptr) xmlFreeNode(open.built);
        if (!open.empty) fncHandEnd(sax, fncElementName(sax, prefix, localname));
      });
}

// Where libxml2 builds a tree, it adds no characters to a text past
// XML_MAX_TEXT_LENGTH bytes: it reports the text too long and stops. It
// measures a text from its first piece of characters, or from the piece
// after copied entity text, on. True when the piece is refused so, by
// libxml2's own handler, given the piece beside a text of that length.
bool fncTextRefused(SaxParseRecord& sax, xmlParserCtxtPtr ctxt, const xmlChar* text, int length) {
  if (!sax.gathering || sax.gatherKind != kNodeText || !sax.textMeasured) {
    sax.textLength = (sax.gathering && sax.gatherKind == kNodeText ? sax.text.size() : 0) + length;
    sax.textMeasured = true;
    return false;
  }
  if ((ctxt->options & XML_PARSE_HUGE) != 0 || sax.textLength + length <= XML_MAX_TEXT_LENGTH) {
    sax.textLength += length;
    return false;
  }
  const xmlNodePtr measure = xmlNewDocText(ctxt->myDoc, BAD_CAST "");
  xmlAddChild(ctxt->node, measure);
  ctxt->nodelen = static_cast<int>(sax.textLength);
  ctxt->nodemem = ctxt->nodelen + 1;
  xmlSAX2Characters(ctxt, text, length);
  xmlUnlinkNode(measure);
  xmlFreeNode(measure);
  return true;
}

void fncCharacters(void* context, const xmlChar* text, int length) {
  fncDispatch(
      context, [&](xmlParserCtxtPtr ctxt) { xmlSAX2Characters(ctxt, text, length); },
      [&](SaxParseRecord& sax, xmlParserCtxtPtr ctxt) {
        if (length <= 0 || fncTextRefused(sax, ctxt, text, length)) return;
        fncGather(sax, kNodeText, text, static_cast<std::size_t>(length), true);
      });
}

// An empty section is a node too.
void fncCdata(void* context, const xmlChar* text, int length) {
  fncDispatch(
      context, [&](xmlParserCtxtPtr ctxt) { xmlSAX2CDataBlock(ctxt, text, length); },
      [&](SaxParseRecord& sax, xmlParserCtxtPtr) {
        fncGather(sax, kNodeCdata, text, static_cast<std::size_t>(length), true);
      });
}

void fncComment(void* context, const xmlChar* value) {
  fncDispatch(
      context, [&](xmlParserCtxtPtr ctxt) { xmlSAX2Comment(ctxt, value); },
      [&](SaxParseRecord& sax, xmlParserCtxtPtr ctxt) {
        if (ctxt->inSubset == 0) fncHandComment(sax, value);
      });
}

// A processing instruction, or the reference to an entity that is not
// declared, is a node that no handler reads; it ends the text before it.
void fncInstruction(void* context, const xmlChar* target, const xmlChar* data) {
  fncDispatch(
      context, [&](xmlParserCtxtPtr ctxt) { xmlSAX2ProcessingInstruction(ctxt, target, data); },
      [](SaxParseRecord& sax, xmlParserCtxtPtr ctxt) {
        if (ctxt->inSubset == 0) fncFlushText(sax);
      });
}

void fncReference(void* context, const xmlChar* name) {
  fncDispatch(
      context, [&](xmlParserCtxtPtr ctxt) { xmlSAX2Reference(ctxt, name); },
      [](SaxParseRecord& sax, xmlParserCtxtPtr) { fncFlushText(sax); });
}

}  // namespace

xmlParserCtxtPtr fncSaxCreate(SaxParseRecord& sax, const char* chunk, int size, const char* path, int options) {
  xmlSAXHandler handler;
  xmlSAXVersion(&handler, 2);
  handler.startElementNs = fncStartElement;
  handler.endElementNs = fncEndElement;
  handler.characters = fncCharacters;
  handler.ignorableWhitespace = fncCharacters;
  handler.cdataBlock = fncCdata;
  handler.comment = fncComment;
  handler.processingInstruction = fncInstruction;
  handler.reference = fncReference;
  // The context's user data stays the context itself, as libxml2's own
  // handlers want it; this parse's state is its private pointer, which an
  // entity's context takes over.
  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&handler, nullptr, chunk, size, path);
  if (ctxt == nullptr) return nullptr;
  sax.ctxt = ctxt;
  ctxt->_private = &sax;
  ctxt->linenumbers = 1;
  // A streaming parse: IDs are registered by name, not by the attribute that
  // the end of its element frees, and an entity's nodes stay the entity's.
  ctxt->parseMode = XML_PARSE_READER;
  xmlCtxtUseOptions(ctxt, options);
  return ctxt;
}

void fncSaxFree(SaxParseRecord& sax) {
  for (const SaxOpenRecord& open : sax.open) {
    if (open.built != nullptr) xmlFreeNode(open.built);
  }
  sax.open.clear();
  if (sax.stackNode != nullptr) xmlFreeNode(sax.stackNode);
  sax.stackNode = nullptr;
  sax.gathering = false;
  if (sax.ctxt == nullptr) return;
  if (sax.ctxt->myDoc != nullptr) xmlFreeDoc(sax.ctxt->myDoc);
  sax.ctxt->myDoc = nullptr;
  xmlFreeParserCtxt(sax.ctxt);
  sax.ctxt = nullptr;
}

void fncSaxRaise(const SaxParseRecord& sax) {
  if (sax.failure) std::rethrow_exception(sax.failure);
}
