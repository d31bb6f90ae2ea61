/*
 * Builds the three HTML pages the loopback listeners return to the browser, all sharing one inline
 * style macro that is undefined at the end of the file. The sign-in success and failure pages go
 * through tr() and can be translated; the signed-out page is a fixed literal. The success page
 * closes its window after 1500 ms and the signed-out page after 1200 ms. The failure page has no
 * script and stays open.
 */
#include "Console/NROidcDesktopFlow.h"

namespace Norvik::Tessel {

namespace {

// The look shared by the pages the browser shows after sign-in and sign-out.
#define NR_OIDC_PAGE_STYLE                                                                                         \
    "<style>body{font-family:-apple-system,Segoe UI,sans-serif;background:#18181B;color:#fff;margin:0;"            \
    "display:flex;align-items:center;justify-content:center;min-height:100vh}"                                     \
    ".card{background:#27272A;border-radius:12px;padding:32px 40px;max-width:420px;text-align:center}"             \
    "h1{font-size:18px;color:#fff;margin:0 0 8px}h1.fail{color:#E8333E;margin:0 0 12px}"                           \
    "p{color:#A1A1AA;font-size:14px;line-height:1.6;margin:8px 0}p.dim{color:#71717A;font-size:12px;margin-top:16px}" \
    ".mark{width:48px;height:48px;border-radius:50%;background:#16A34A;display:flex;align-items:center;"           \
    "justify-content:center;font-size:24px;margin:0 auto 16px}</style>"

} // namespace

QString NROidcDesktopFlow::successPage()
{
    // NR_OIDC_PAGE_STYLE joins the adjacent literals at compile time, so tr() sees one source
    // string with the style inside it.
    return tr("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Norvik — 로그인 완료</title>" NR_OIDC_PAGE_STYLE
              "</head><body><div class=\"card\"><div class=\"mark\">✓</div><h1>로그인 완료</h1>"
              "<p>Norvik Tessel 앱으로 자동으로 돌아갑니다.</p>"
              "<p class=\"dim\">이 창은 잠시 후 자동으로 닫힙니다. 닫히지 않으면 직접 닫으셔도 됩니다.</p></div>"
              "<script>setTimeout(function(){try{window.close();}catch(e){}},1500);</script></body></html>");
}

// %1 is the only placeholder. It is filled after escaping, so a reason such as "<b>" shows up as
// the text "&lt;b&gt;".
QString NROidcDesktopFlow::failurePage(const QString &reason)
{
    // The reason may carry what the redirect's query said: shown as text only.
    return tr("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Norvik — 로그인 실패</title>" NR_OIDC_PAGE_STYLE
              "</head><body><div class=\"card\"><h1 class=\"fail\">로그인 실패</h1><p>%1</p>"
              "<p>이 창은 닫고 Norvik Tessel 앱으로 돌아가서 다시 시도해주세요.</p></div></body></html>")
        .arg(reason.toHtmlEscaped());
}

QString NROidcDesktopFlow::signedOutPage()
{
    // Not passed through tr(), so this page stays in its source language.
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Norvik — 로그아웃</title>" NR_OIDC_PAGE_STYLE
                          "</head><body><div class=\"card\"><h1>로그아웃 완료</h1><p>Norvik Tessel 앱으로 돌아가세요.</p>"
                          "<p class=\"dim\">이 창은 자동으로 닫힙니다.</p></div>"
                          "<script>setTimeout(function(){try{window.close();}catch(e){}},1200);</script></body></html>");
}

#undef NR_OIDC_PAGE_STYLE

} // namespace Norvik::Tessel
