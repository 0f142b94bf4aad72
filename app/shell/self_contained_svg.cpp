/*
 * Decides whether an SVG refers to anything beyond itself by streaming through its XML tokens
 * once. `svgOutsideReference` returns a reason at the first offending token; the helpers judge
 * single attribute values and style text. Only a walk that reaches the end without a parse error
 * gives the empty answer.
 */
#include "app/shell/self_contained_svg.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QXmlStreamReader>

namespace tarnwick::app {
namespace {

// Image bytes that the renderer decodes itself. An embedded SVG would be drawn by the SVG
// image reader, which resolves its references again, so only these raster forms pass.
bool isPlainRaster(const QByteArray& bytes) {
  return bytes.startsWith("\x89PNG\r\n\x1a\n") || bytes.startsWith("\xFF\xD8\xFF") || bytes.startsWith("GIF87a") ||
         bytes.startsWith("GIF89a");
}

bool isInlineRaster(QStringView value) {
  if (!value.startsWith(u"data:", Qt::CaseInsensitive)) return false;
  const auto comma = value.indexOf(u',');
  if (comma < 0) return false;
  // For "data:image/png;base64,..." the comma is at 21, so the header is the 16 characters
  // "image/png;base64". Its media type is not consulted: the decoded bytes decide.
  const QStringView header = value.mid(5, comma - 5);
  const QByteArray payload = value.mid(comma + 1).toLatin1();
  QByteArray bytes;
  if (header.endsWith(u";base64", Qt::CaseInsensitive)) {
    auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return false;
    bytes = *decoded;
  } else {
    bytes = QByteArray::fromPercentEncoding(payload);
  }
  return isPlainRaster(bytes);
}

// A reference that names something outside: every `url(` whose target is not a fragment.
bool hasOutsideUrl(QStringView text) {
  for (qsizetype at = text.indexOf(u"url(", 0, Qt::CaseInsensitive); at >= 0;
       at = text.indexOf(u"url(", at + 4, Qt::CaseInsensitive)) {
    // `url( '#a' )` loses its space and opening quote and begins with `#`, so the search goes on.
    // An empty `url()` leaves ")" and counts as outside.
    QStringView target = text.mid(at + 4).trimmed();
    if (target.startsWith(u'"') || target.startsWith(u'\'')) target = target.mid(1).trimmed();
    if (!target.startsWith(u'#')) return true;
  }
  return false;
}

bool isHref(QStringView qualifiedName) {
  // Without a prefix the index is -1 and the whole name is compared; "xlink:href" is cut after the
  // colon.
  const auto colon = qualifiedName.lastIndexOf(u':');
  return qualifiedName.mid(colon + 1).compare(u"href", Qt::CaseInsensitive) == 0;
}

}  // namespace

std::string svgOutsideReference(std::string_view source) {
  QXmlStreamReader xml(QByteArray(source.data(), static_cast<qsizetype>(source.size())));
  bool inStyle = false;
  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::DTD:
        // A doctype with just its public or system identifier passes; a `[` opens an internal
        // subset.
        if (!xml.entityDeclarations().isEmpty() || !xml.notationDeclarations().isEmpty() || xml.text().contains(u'['))
          return "a document type with declarations";
        break;
      // Built-in references such as `&amp;` arrive as characters; this token is a name the reader
      // could not resolve.
      case QXmlStreamReader::EntityReference:
        return "an entity reference";
      // The `<?xml ...?>` declaration is reported as the document's start, so it does not end up
      // here.
      case QXmlStreamReader::ProcessingInstruction:
        return "a processing instruction";
      case QXmlStreamReader::StartElement:
        inStyle = xml.name().compare(u"style", Qt::CaseInsensitive) == 0;
        for (const auto& a : xml.attributes()) {
          const QStringView value = a.value().trimmed();
          if (isHref(a.qualifiedName()) && !value.startsWith(u'#') && !isInlineRaster(value))
            return "a reference to " + QUrl::toPercentEncoding(value.left(80).toString()).toStdString();
          if (hasOutsideUrl(value)) return "a url() outside the picture";
        }
        break;
      case QXmlStreamReader::EndElement:
        inStyle = false;
        break;
      case QXmlStreamReader::Characters:
        if (inStyle && (hasOutsideUrl(xml.text()) || xml.text().contains(u"@import", Qt::CaseInsensitive)))
          return "a style sheet that reaches outside";
        break;
      default:
        break;
    }
  }
  // A parse error also ends the loop, so it must be asked for before the empty answer is given.
  if (xml.hasError()) return "not well-formed XML: " + xml.errorString().toStdString();
  return {};
}

}  // namespace tarnwick::app
