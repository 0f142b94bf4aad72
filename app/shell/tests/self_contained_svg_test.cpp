/*
 * Pins down which SVG texts svgOutsideReference accepts: it returns an empty string for a picture
 * that needs nothing beyond itself, and some other text when it finds an outside reference or
 * cannot read the input. One test lists pictures that must pass and the other those that must be
 * refused, both built with svgWith.
 */
#include "app/shell/self_contained_svg.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

namespace tarnwick::app {
namespace {

// The head goes in front of the root element, where an XML declaration, a DOCTYPE or a processing
// instruction has to stand.
std::string svgWith(const std::string& body, const std::string& head = "") {
  return head + R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 20 20">)" +
         body + "</svg>";
}

// Encodes a real 2 by 2 picture, so the embedded bytes match the type named in the data URL, for
// PNG and JPEG alike.
std::string pngBase64(const char* format = "PNG") {
  QImage image(2, 2, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes.toBase64().toStdString();
}

TEST(SelfContainedSvg, PicturesThatStayInsideThemselvesPass) {
  const std::string inner = svgWith(R"(<rect width="4" height="4"/>)");
  // References to the picture's own parts may carry quotes and spaces, as in url( '#g') or " #p".
  // The style row names an id that is not defined, which is no outside reference. The standard SVG
  // DOCTYPE passes although it contains a web address.
  const std::string cases[] = {
      svgWith(R"(<circle cx="10" cy="10" r="8" fill="#08f"/>)"),
      svgWith(R"~(<defs><linearGradient id="g"/></defs><rect width="9" height="9" fill="url(#g)" style="stroke: url( '#g')"/>)~"),
      svgWith(R"(<defs><path id="p" d="M0 0h4v4z"/></defs><use xlink:href="#p"/><use href=" #p"/>)"),
      svgWith(R"(<image width="4" height="4" xlink:href="data:image/png;base64,)" + pngBase64() + R"("/>)"),
      svgWith(R"(<image width="4" height="4" href="data:image/jpeg;base64,)" + pngBase64("JPEG") + R"("/>)"),
      svgWith(R"(<style>rect { fill: url(#g) }</style>)"),
      svgWith("", R"(<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">)"),
  };
  for (const auto& c : cases) EXPECT_EQ(svgOutsideReference(c), "") << c;
}

TEST(SelfContainedSvg, EveryReferenceOutsideThePictureIsRefused) {
  // An inner SVG that itself points to a file. It is used below under its own type and again
  // labelled as PNG, so the label alone must not decide.
  const std::string nestedSvg = QByteArray::fromStdString(svgWith(R"(<image xlink:href="/etc/hostname"/>)")).toBase64().toStdString();
  // Besides plain paths and URLs, the rows vary the spelling: a leading space, capitals, and
  // another prefix for the xlink namespace. The compressed row gives its length of 4 because a
  // string built from a bare literal would stop at the zero byte.
  const std::string cases[] = {
      svgWith(R"(<image width="20" height="20" xlink:href="/etc/passwd"/>)"),
      svgWith(R"(<image width="20" height="20" xlink:href="/tmp/pipe"/>)"),
      svgWith(R"(<image width="20" height="20" xlink:href="\\host\share\x.png"/>)"),
      svgWith(R"(<image width="20" height="20" xlink:href="//host/share/x.png"/>)"),
      svgWith(R"(<image width="20" height="20" xlink:href="file:///etc/passwd"/>)"),
      svgWith(R"(<image width="20" height="20" xlink:href=" FILE:/etc/passwd"/>)"),
      svgWith(R"(<image width="20" height="20" href="http://attacker.test/x.png"/>)"),
      svgWith(R"(<image width="20" height="20" xlink:HREF="x.png"/>)"),
      svgWith(R"(<image xmlns:l="http://www.w3.org/1999/xlink" l:href="x.png"/>)"),
      svgWith(R"(<use xlink:href="other.svg#p"/>)"),
      svgWith(R"(<image width="20" height="20" xlink:href="data:image/svg+xml;base64,)" + nestedSvg + R"("/>)"),
      svgWith(R"(<image width="20" height="20" xlink:href="data:image/png;base64,)" + nestedSvg + R"("/>)"),
      svgWith(R"(<image width="20" height="20" xlink:href="data:image/png;base64,!!!"/>)"),
      svgWith(R"~(<rect width="9" height="9" fill="url(/etc/passwd)"/>)~"),
      svgWith(R"~(<rect width="9" height="9" style="fill:url( 'file:///x#g')"/>)~"),
      svgWith(R"(<style>@import "file:///etc/x.css";</style>)"),
      svgWith(R"(<style><![CDATA[rect { fill: url(http://a.test/#g) }]]></style>)"),
      svgWith("<text>&xxe;</text>", R"(<!DOCTYPE svg [<!ENTITY xxe SYSTEM "file:///etc/passwd">]>)"),
      svgWith("<text>&xxe;</text>", R"(<!DOCTYPE svg [<!ENTITY % p SYSTEM "http://a.test/x.dtd"> %p;]>)"),
      svgWith("<text>&undeclared;</text>"),
      svgWith("", R"(<?xml-stylesheet href="file:///etc/x.css"?>)"),
      svgWith(R"(<image xlink:href="/etc/passwd")"),  // broken: the renderer's recovery is not relied on
      "",
      std::string("\x1f\x8b\x08\x00", 4),  // compressed: the renderer would unpack what this check cannot read
  };
  // EXPECT lets the loop go on after a failure, and the printed case tells which row it was.
  for (const auto& c : cases) EXPECT_NE(svgOutsideReference(c), "") << c;
}

}  // namespace
}  // namespace tarnwick::app
