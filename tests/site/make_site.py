#!/usr/bin/env python3
"""A seeded sample of the retailer's catalog site, in code page 1251, and what a correct
harvest run over it does: the requests in order, the file each one is saved as, and the
rows stored.

The site is built as structured data first (firms, products, their variants); the pages are
rendered from it, and the expected values are worked out from the same data by the rules by
which a run cuts them out of the pages, never by reading the pages back.

    make_site.py --out DIR [--seed N] [--firms N] [--products N] [--catalog-host H]
                 [--image-host H] [--home-domain D] [--same-name A,B]

writes DIR/expected.sqlite and, unless --lean, DIR/site/ (served bodies) and DIR/saved/
(the pages as a run saves them: every line followed by CR LF). With --scenario F and the
--resume-* options it writes only F: the requests and rows of a resumed run.
"""

import argparse
import os
import random
import sqlite3
import sys
from dataclasses import dataclass, field

HEADING = "Все разработчики программного обеспечения"
FIRM_BLOCK = '<table cellspacing="0" cellpadding="30" border="0" width="100%">'
PRICE_TABLE = ('<table cellspacing="0" cellpadding="0" border="0" width="100%">'
               '<tr><td class="info"><b>описание</b>')
FULL_DESC_CUT = '</td></tr><tr><td height="10">'
FULL_DESC_END = "</span><br /><br />"
META = '<meta http-equiv="Content-Type" content="text/html; charset=windows-1251">'

COLUMNS = ["Firm", "Firm_Site", "Firm_Description", "Firm_Logo_Filename", "Product",
           "Category", "Subcategory", "Short_Description", "Full_Description", "Price_List",
           "ImageFilename"]

FIRM_ROOTS = ["Ромашка", "Кедр", "Северный ветер", "Ладья", "Гранит", "Бобёр", "Синица",
              "Полярис", "Вектор", "Орбита", "Меридиан", "Журавль", "Самоцвет", "Терем",
              "Ясень", "Тайга", "Волна", "Клевер", "Буревестник", "Зодчий", "Кварц", "Лисица",
              "Nordlicht", "Quercus", "Vellum", "Corvina", "Lunaris", "Aquila", "Brevis",
              "Fagus", "Tessera", "Ventus", "Ardea", "Silvana", "Mensor", "Calyx", "Ostrea",
              "Pavo", "Rubus", "Strix"]
FIRM_FORMS = ["ООО «{}»", "ЗАО «{}»", "{} Софт", "{} Software", "{} Lab", "НПП «{}»",
              "{} &amp; партнёры", "ООО &quot;{}&quot;", "Студия {}", "{} Systems",
              "ИП «{}»", "{} Технологии"]
PRODUCT_ROOTS = ["Перо", "Счетовод", "Склад+", "Архиватор Вихрь", "Кадровик", "Ревизор",
                 "Почтальон", "Чертёжник", "Звукорез", "Календарь", "Фотолетопись", "Глобус",
                 "Словарник", "Тарификатор", "Сметчик", "Librum", "NovaText", "Lumen Draw",
                 "Pictor", "Sonus", "Tabula", "Ordo", "Clavis", "Nexum", "Vigil", "Fluvius",
                 "Mappa", "Scriba", "Custos", "Rota", "Aurum Kassa", "Sigillum", "Velox FTP",
                 "Quadra", "Index Pro", "Umbra", "Castra", "Memor", "Gradus", "Portus"]
EDITIONS = ["", " Стандарт", " Профессиональная", " Lite", " Pro", " Сетевая версия",
            " Домашняя", " Enterprise", " &laquo;Бизнес&raquo;", " для школ"]
CATEGORIES = [("Офисные программы", ["Текстовые редакторы", "Электронные таблицы",
                                     "Органайзеры"]),
              ("Бухгалтерия и учёт", ["Складской учёт", "Зарплата и кадры", "Сметы"]),
              ("Графика", ["Растровые редакторы", "Чертёжные системы", "Просмотрщики"]),
              ("Интернет", ["Почтовые клиенты", "FTP-клиенты", "Загрузчики"]),
              ("Мультимедиа", ["Звуковые редакторы", "Проигрыватели"]),
              ("Утилиты", ["Архиваторы", "Резервное копирование", "Файловые менеджеры"]),
              ("Образование", ["Словари", "Обучающие программы"])]
WORDS = ("программа позволяет быстро вести учёт документов и формировать отчёты по "
         "любым периодам работает в локальной сети поддерживает импорт данных из "
         "распространённых форматов удобный интерфейс на русском языке встроенная справка "
         "бесплатные обновления в течение года техническая поддержка по телефону и почте "
         "the program keeps a journal of changes exports to plain text and prints "
         "labels").split()
LICENSES = ["Лицензия на 1 рабочее место", "Лицензия на 5 рабочих мест",
            "Лицензия на 10 рабочих мест", "Сетевая лицензия (до 25 мест)",
            "Обновление с предыдущей версии", "Коробочная версия", "Электронная поставка",
            "Годовая подписка", "Академическая лицензия"]

# Firm variants: the first eight firms take them in this order, so that every small site
# holds each of them; later firms draw one at random. `list` is the page list of a
# one-page firm: None (no list) or "unlinked" (the current page's cell alone).
FIRM_PLAN = [
    dict(block=True, logo="gif", desc="multi", site=True, pages=2, products=True),
    dict(block=True, logo="jpg", desc="oneline", site=True, pages=1, list="unlinked",
         products=True),
    dict(block=False, logo="gif", desc="multi", site=True, pages=1, products=True),
    dict(block=True, logo="gif", desc="multi", site=True, pages=1, products=False),
    dict(block=True, logo="gif", desc="leading", site=True, pages=3, products=True),
    dict(block=True, logo=None, desc="multi", site=True, pages=1, strip=True, products=True),
    dict(block=True, logo="png", desc="trailing", site=False, pages=2, products=True),
    dict(block=True, logo="gif", desc="multi", site=True, pages=1, list="unlinked",
         products=True),
]

# Product variants, taken in turn by the products of the site in catalog order.
# tables: whether each pricing page holds a price table. shot: "details" (on the details
# page; the first pricing page holds another one too), "pricing-only" (the details page has
# none, the pricing pages have one), "last" (no details page; the last pricing page has one,
# page 0 another), "first-only" (page 0 alone has one), None.
PRODUCT_PLAN = [
    dict(pages=1, bc=True, short="multi", details="cut", shot="details", tables=[1]),
    dict(pages=2, bc=True, short="one", details=None, shot="last", tables=[1, 1]),
    dict(pages=1, list="unlinked", bc=False, short=None, details="plain",
         shot="pricing-only", tables=[1]),
    dict(pages=3, bc=True, short="close-alone", details="cut", shot="details",
         tables=[1, 0, 1]),
    dict(pages=1, bc=True, short="one", details=None, shot=None, tables=[1]),
    dict(pages=2, bc=True, short="multi", details="one", shot="details", tables=[1, 1]),
    dict(pages=1, bc=True, short="one", details="nostart", shot="details", tables=[0]),
    dict(pages=2, bc=False, short="multi", details=None, shot="first-only", tables=[1, 1]),
    dict(pages=1, bc=True, short=None, details="cut", shot="pricing-only", tables=[1]),
    dict(pages=1, bc=True, short="one", details=None, shot="last", tables=[1]),
]


@dataclass
class Image:
    target: str  # path on the server
    ext: str
    data: bytes


@dataclass
class Page:
    target: str
    lines: list  # texts, without line ends
    style: str = "crlf"
    final_break: bool = True
    body: bytes = b""  # filled by Render


@dataclass
class Product:
    id: int
    name: str
    plan: dict
    category: str = ""
    subcategory: str = ""
    short_desc: str = ""
    full_desc_lines: list = field(default_factory=list)
    price_lines: list = field(default_factory=list)
    pricing_pages: list = field(default_factory=list)  # Page, page 0 first
    details_page: Page = None
    screenshot: Image = None  # the one a run downloads, or None
    images: list = field(default_factory=list)  # every screenshot image served


@dataclass
class Firm:
    id: int
    name: str
    plan: dict
    site: str = ""
    desc: str = ""
    logo: Image = None  # the one a run downloads, or None
    images: list = field(default_factory=list)
    pages: list = field(default_factory=list)  # Page, page 0 first
    products: list = field(default_factory=list)


@dataclass
class Site:
    catalog_host: str
    image_host: str
    home_domain: str
    catalog: Page = None
    firms: list = field(default_factory=list)

    def images(self):
        for firm in self.firms:
            yield from firm.images
            for product in firm.products:
                yield from product.images

    def pages(self):
        yield self.catalog
        for firm in self.firms:
            yield from firm.pages
            for product in firm.products:
                yield from product.pricing_pages
                if product.details_page:
                    yield product.details_page


def Words(rng, low, high):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(low, high)))


def Sentence(rng, low=4, high=10):
    text = Words(rng, low, high)
    return text[0].upper() + text[1:] + "."


def ImageBytes(rng, ext, size):
    header = {"gif": b"GIF89a", "png": b"\x89PNG\r\n\x1a\n", "jpg": b"\xff\xd8\xff\xe0",
              "jpeg": b"\xff\xd8\xff\xe1"}[ext]
    # Line-end and NUL bytes inside, so that a download that is not byte for byte shows.
    return header + b"\r\n\x00\n\r" + bytes(rng.randrange(256) for _ in range(size))


def UniqueName(rng, taken, make):
    for _ in range(100):
        name = make()
        if name not in taken:
            taken.add(name)
            return name
    base = make()
    n = 2
    while f"{base} ({n})" in taken:
        n += 1
    taken.add(f"{base} ({n})")
    return f"{base} ({n})"


def Distribute(rng, total, firm_plans):
    """Product counts per firm: firms that take products share `total`, firm row 4 gets at
    least 2 when there are enough products."""
    takers = [i for i, plan in enumerate(firm_plans) if plan["products"]]
    counts = [0] * len(firm_plans)
    if not takers:
        return counts
    for k in range(total):
        counts[takers[k % len(takers)]] += 1
    # Move products around at random, keeping every taker at one at least.
    for _ in range(total):
        a, b = rng.choice(takers), rng.choice(takers)
        if a != b and counts[a] > 1 and not (a == 4 and counts[a] <= 2):
            counts[a] -= 1
            counts[b] += 1
    return counts


def Chunks(items, parts):
    size, extra = divmod(len(items), parts)
    out, at = [], 0
    for p in range(parts):
        n = size + (1 if p < extra else 0)
        out.append(items[at:at + n])
        at += n
    return out


class Builder:
    def __init__(self, seed, firms, products, catalog_host, image_host, home_domain,
                 same_name=None, every_firm_products=False):
        self.every_firm_products = every_firm_products
        self.rng = random.Random(seed)
        self.seed = seed
        self.site = Site(catalog_host, image_host, home_domain)
        self.n_firms = firms
        self.n_products = products
        self.same_name = same_name
        self.image_size = 600 if products <= 200 else 120

    def Build(self):
        rng = self.rng
        plans = [dict(FIRM_PLAN[i]) if i < len(FIRM_PLAN) else dict(rng.choice(FIRM_PLAN))
                 for i in range(self.n_firms)]
        if self.every_firm_products:
            for plan in plans:
                plan["products"] = True
        counts = Distribute(rng, self.n_products, plans)
        firm_names, product_names = set(), set()
        firm_id = rng.randint(100, 400)
        product_id = rng.randint(1000, 4000)
        serial = 0
        for i, plan in enumerate(plans):
            firm_id += rng.randint(1, 9)
            name = UniqueName(rng, firm_names,
                              lambda: rng.choice(FIRM_FORMS).format(rng.choice(FIRM_ROOTS)))
            firm = Firm(firm_id, name, plan)
            for _ in range(counts[i]):
                product_id += rng.randint(1, 7)
                pname = UniqueName(rng, product_names, lambda: rng.choice(PRODUCT_ROOTS) +
                                   rng.choice(EDITIONS) + " " +
                                   f"{rng.randint(1, 9)}.{rng.randint(0, 9)}")
                firm.products.append(Product(product_id, pname,
                                             PRODUCT_PLAN[serial % len(PRODUCT_PLAN)]))
                serial += 1
            self.site.firms.append(firm)
        if self.same_name:
            everyone = [p for f in self.site.firms for p in f.products]
            a, b = self.same_name
            everyone[b].name = everyone[a].name
        for firm in self.site.firms:
            for product in firm.products:
                self.BuildProduct(firm, product)
            self.BuildFirm(firm)
        self.BuildCatalog()
        for page in self.site.pages():
            page.body = Render(page)
        return self.site

    def NewPage(self, target, lines):
        rng = self.rng
        style = rng.choice(["crlf", "lf", "cr", "mixed", "mixed"])
        return Page(target, lines, style, rng.random() < 0.7)

    # The catalog page.
    def BuildCatalog(self):
        firms = self.site.firms
        lines = ["<html>", "<head>", META, "<title>Тарнвик: каталог программ</title>",
                 "</head>", "", '<body bgcolor="#FFFFFF">',
                 # A firm link above the heading is no firm of the list.
                 '<table width="100%"><tr><td>Разработчик недели: <a href="author_page_all.php'
                 f'?id={firms[-1].id}" class="link_3">{firms[-1].name}</a></td></tr></table>',
                 "",
                 '<table width="100%" cellspacing="0" cellpadding="4" border="0">',
                 f'<tr><td class="head"><h1>{HEADING}</h1></td></tr>']
        for n, firm in enumerate(firms):
            lines.append(f'<tr><td><a href="author_page_all.php?id={firm.id}" '
                         f'class="link_3">{firm.name}</a></td></tr>')
            if n % 3 == 2:
                lines.append('<tr><td class="sep"><img src="/img/dot.gif" alt=""></td></tr>')
        lines += ["</table>", f"<p class=\"foot\">Всего разработчиков: {len(firms)}</p>",
                  "</body>", "</html>"]
        self.site.catalog = self.NewPage("/catalog.php", lines)

    # A firm's pages, its logo, and the firm values a run takes from page 0.
    def BuildFirm(self, firm):
        rng, plan, site = self.rng, firm.plan, self.site
        slug = "".join(c for c in firm.name.lower() if c.isascii() and c.isalnum())
        site_url = f"http://www.{slug or 'firm'}{firm.id}.example/"
        logo = None
        if plan["logo"]:
            logo = Image(f"/Screens/vendors/v{firm.id}.{plan['logo']}", plan["logo"],
                         ImageBytes(rng, plan["logo"], self.image_size))
            firm.images.append(logo)
        strip = None
        if plan.get("strip"):
            # An image of the vendors folder above the firm block is not the logo.
            strip = Image("/Screens/vendors/strip.gif", "gif", ImageBytes(rng, "gif", 64))
            firm.images.append(strip)

        indent = rng.choice(["", "  ", "\t"])
        parts = [Sentence(rng) for _ in range(rng.randint(2, 4))]
        if plan["desc"] == "leading":
            parts[0] = ""
        if plan["desc"] == "trailing":
            parts.append("")
        desc_lines = [indent + "<p>" + parts[0]] + parts[1:-1] + \
                     [parts[-1] + "</p>" + rng.choice(["", " <br>", "&nbsp;"])]
        if plan["desc"] == "oneline":
            # A paragraph on one line gives no description; a later one is not looked for.
            desc_lines = ["<p>Сведения о разработчике готовятся.</p>"]
            later = ["<p>" + Sentence(rng), Sentence(rng) + "</p>"]
        else:
            later = []
        site_line = (f'<a href="{site_url}" target="_blank" class="link_2">'
                     "сайт разработчика</a>")

        if plan["block"]:
            firm.logo = logo
            if plan["desc"] != "oneline":
                firm.desc = "\n\r".join(parts).rstrip("\r\n")
        if plan["site"]:
            firm.site = site_url

        links = [f'<tr><td class="pad2" valign="top"><a href="program_page_pricing.php'
                 f'?id={p.id}" class="link_4">{p.name}</a></td></tr>' for p in firm.products]
        n_pages = plan["pages"]
        if firm.products:
            n_pages = max(min(n_pages, len(links)), -(-len(links) // 10))
        else:
            n_pages = 1
        for p, chunk in enumerate(Chunks(links, n_pages)):
            target = f"/author_page_all.php?id={firm.id}" + (f"&page={p}" if p else "")
            lines = ["<html>", "<head>", META, f"<title>{firm.name}: программы</title>",
                     "</head>", "<body>"]
            if strip and p == 0:
                lines.append(f'<div class="strip"><img src="http://{site.image_host}'
                             f'{strip.target}" alt="" border="0"></div>')
            lines.append('<table width="100%"><tr><td class="path"><a href="catalog.php" '
                         'class="link_2">Разработчики</a> &raquo; ' + firm.name +
                         "</td></tr></table>")
            head = []
            if logo:
                head.append(f'<img src="http://{site.image_host}{logo.target}" '
                            f'alt="{firm.name}" border="0" hspace="10">')
            head += desc_lines
            if plan["site"]:
                head.append(site_line)
            head += later
            if plan["block"]:
                lines += [FIRM_BLOCK, '<tr><td valign="top">'] + head + ["</td></tr>",
                                                                         "</table>"]
            else:
                lines += ['<table width="100%"><tr><td>'] + head + ["</td></tr></table>"]
            lines += ["", '<table width="100%" cellspacing="0" cellpadding="2" border="0">']
            lines += chunk or ["<tr><td>У разработчика пока нет программ в каталоге.</td>"
                               "</tr>"]
            lines.append("</table>")
            if n_pages > 1 or plan.get("list"):
                lines += ['<table cellspacing="2" cellpadding="0" border="0"><tr>',
                          "<td>страницы:</td>"]
                for q in range(n_pages):
                    if q == p:
                        lines.append(f'<td class="sear1" bgcolor="#E0E0E0">{q}</td>')
                    else:
                        lines.append(f'<td class="sear1"><a href="author_page_all.php'
                                     f'?id={firm.id}&page={q}" class="link_11">{q}</a></td>')
                lines.append("</tr></table>")
            lines += ['<p class="foot">&copy; Тарнвик, ' + str(2001 + firm.id % 7) + "</p>",
                      "</body>", "</html>"]
            firm.pages.append(self.NewPage(target, lines))

    # A product's pricing pages, details page and screenshots, and its row values.
    def BuildProduct(self, firm, product):
        rng, plan, site = self.rng, product.plan, self.site
        cat, subs = rng.choice(CATEGORIES)
        sub = rng.choice(subs)
        cat_id = rng.randint(10, 99)
        if plan["bc"]:
            product.category, product.subcategory = cat, sub
        bc_line = (f'<tr><td class="path"><a href="http://{site.home_domain}/" '
                   'class="link_2">Главная</a> &raquo; '
                   f'<a href="catalog_search.php?id={cat_id}" class="link_2">{cat}</a> &raquo; '
                   f'<a href="catalog_search.php?id={cat_id}{rng.randint(10, 99)}" '
                   f'class="link_2">{sub}</a></td></tr>')
        short = plan["short"]
        short_lines = []
        if short == "one":
            text = Sentence(rng)
            short_lines = [f'<tr><td class="small"><br><p>{text}</p></td></tr>']
            product.short_desc = text
        elif short in ("multi", "close-alone"):
            parts = [Sentence(rng) for _ in range(rng.randint(2, 4))]
            if short == "close-alone":
                parts.append("")
            short_lines = (['<tr><td class="small"><br><p>' + parts[0]] + parts[1:-1] +
                           [parts[-1] + "</p></td></tr>"])
            product.short_desc = "\n\r".join(parts)
        details_target = f"/program_page_details.php?id={product.id}"

        def Shot(tag):
            ext = rng.choice(["jpg", "jpg", "gif", "png", "jpeg"])
            image = Image(f"/tarnwick/Screens/{product.id}{tag}.{ext}", ext,
                          ImageBytes(rng, ext, self.image_size))
            product.images.append(image)
            return image

        def ShotLine(image):
            return (f'<td width="160" align="center" valign="top"><img src="http://'
                    f'{site.image_host}{image.target}" alt="{product.name}" border="0"></td>')

        n_pages = plan["pages"]
        shots = {}  # pricing page -> image
        shot_kind = plan["shot"]
        if shot_kind in ("details", "pricing-only", "last", "first-only"):
            shots[0] = Shot("_0")
        if shot_kind == "last" and n_pages > 1:
            shots[n_pages - 1] = Shot(f"_{n_pages - 1}")
        if shot_kind == "last":
            product.screenshot = shots[n_pages - 1]
        if shot_kind == "first-only" and n_pages == 1:
            product.screenshot = shots[0]

        item = 0
        for p in range(n_pages):
            target = f"/program_page_pricing.php?id={product.id}" + (f"&page={p}" if p else "")
            lines = ["<html>", "<head>", META, f"<title>{product.name}: цены</title>", "</head>",
                     "<body>", '<table width="100%" cellspacing="0" cellpadding="3" border="0">']
            if plan["bc"]:
                lines.append(bc_line)
            lines.append(f"<tr><td><h2>{product.name}</h2></td></tr>")
            lines += short_lines
            if plan["details"]:
                lines.append(f'<tr><td><a href="program_page_details.php?id={product.id}" '
                             'class="link_2">подробности</a></td></tr>')
            lines.append("</table>")
            if p in shots:
                lines += ["<table><tr>", ShotLine(shots[p]), "</tr></table>"]
            if plan["tables"][p]:
                table = [PRICE_TABLE + '</td><td class="info"><b>цена</b></td>'
                         '<td class="info">&nbsp;</td></tr>']
                for _ in range(rng.randint(1, 3)):
                    item += 1
                    table.append(rng.choice(["", "\t", "  "]) + '<tr><td class="pr">' +
                                 rng.choice(LICENSES) + '</td><td class="pr">' +
                                 f"{rng.randint(3, 900) * 50} руб.</td>")
                    if rng.random() < 0.7:
                        table.append(f'<td class="pr"><a href="basket_add.php?id={product.id}'
                                     f'&item={item}"><img src="/img/basket.gif" alt="купить" '
                                     'border="0"></a></td></tr>')
                    else:
                        table.append('<td class="pr">под заказ</td></tr>')
                # The table's lines but the basket lines, in page order.
                product.price_lines += [line for line in table if "basket_add.php" not in line]
                table.append(rng.choice(["</table>", "    </table>", "\t</table>",
                                         "  </table>  "]))
                lines += table
            if n_pages > 1 or plan.get("list"):
                lines += ['<table cellspacing="2" cellpadding="0" border="0"><tr>',
                          "<td>страницы:</td>"]
                for q in range(n_pages):
                    if q == p:
                        lines.append(f'<td class="sear1" bgcolor="#E0E0E0">{q + 1}</td>')
                    else:
                        # The address carries the page number, the link text counts from 1.
                        lines.append(f'<td class="sear1"><a href="program_page_pricing.php'
                                     f'?id={product.id}&page={q}" class="link_11">{q + 1}</a>'
                                     "</td>")
                lines.append("</tr></table>")
            lines += ['<table width="100%"><tr><td class="foot">Цены указаны с НДС.</td></tr>'
                      "</table>", "</body>", "</html>"]
            product.pricing_pages.append(self.NewPage(target, lines))

        details = plan["details"]
        if not details:
            return
        full = [Sentence(rng, 6, 14) for _ in range(rng.randint(2, 4))]
        if rng.random() < 0.5:
            full.insert(1, "")  # a blank line inside the description
        back = (f'<a href="program_page_pricing.php?id={product.id}" class="link_2">'
                "к ценам</a>")
        if details == "cut":
            body = [FULL_DESC_CUT + "<br><p>" + full[0]] + full[1:-1] + \
                   [full[-1] + "</p>" + FULL_DESC_END + back]
            product.full_desc_lines = ["<br><p>" + full[0]] + full[1:-1] + \
                                      [full[-1] + "</p>" + FULL_DESC_END]
        elif details == "plain":
            body = ['\t<div class="full"><br><p>' + full[0]] + full[1:-1] + \
                   [full[-1] + "</p>" + FULL_DESC_END + back]
            product.full_desc_lines = body[:-1] + [full[-1] + "</p>" + FULL_DESC_END]
        elif details == "one":
            body = [FULL_DESC_CUT + "<br><p>" + full[0] + "</p>" + FULL_DESC_END + back]
            product.full_desc_lines = ["<br><p>" + full[0] + "</p>" + FULL_DESC_END]
        else:  # "nostart": no paragraph opens the description
            body = ["<p>" + full[0] + "</p>" + FULL_DESC_END + back]
        lines = ["<html>", "<head>", META, f"<title>{product.name}: подробно</title>",
                 "</head>", "<body>",
                 '<table width="100%" cellspacing="0" cellpadding="5" border="0">',
                 f'<tr><td colspan="2"><h2>{product.name}</h2></td></tr>', "<tr>"]
        if shot_kind == "details":
            product.screenshot = Shot("_d")
            lines.append(ShotLine(product.screenshot))
        else:
            lines.append('<td width="160" align="center" valign="top">&nbsp;</td>')
        lines.append('<td valign="top"><span class="text">' + Words(rng, 3, 6))
        lines += body
        lines += ["</td></tr>", "</table>", "</body>", "</html>"]
        product.details_page = self.NewPage(details_target, lines)


def Render(page):
    """The page's body as served: its lines in CP1251 with the page's line ends."""
    rng = random.Random(page.target)
    out, previous = [], ""
    for n, line in enumerate(page.lines):
        if page.style == "mixed":
            end = rng.choice(["\r\n", "\n", "\r"])
        else:
            end = {"crlf": "\r\n", "lf": "\n", "cr": "\r"}[page.style]
        if line == "" and previous == "\r" and end.startswith("\n"):
            end = "\r"  # CR then LF would be one line end and lose the empty line
        if n == len(page.lines) - 1 and not page.final_break:
            end = ""
        out.append(line + end)
        previous = end
    return "".join(out).encode("cp1251")


def Saved(page):
    """The page as a run saves it: every line followed by CR LF."""
    return "".join(line + "\r\n" for line in page.lines).encode("cp1251")


def LogoName(number, ext):
    return f"ic_{number:05d}.{ext}"


def ShotName(number, ext):
    return f"{number:08d}.{ext}"


def Simulate(site, resume=None):
    """The requests (target, saved file) and the rows of a run over `site`. `resume` is None
    for a run on an empty table, or (LastFirm, LastProduct, LogoCounter, ImageCounter)."""
    requests = [(site.catalog.target, "html/firms.htm")]
    rows = []
    resume_mode = resume is not None
    last_firm, last_product, logos, shots = resume or ("", "", 0, 0)
    start = 0
    if resume_mode and last_firm:
        start = next((i for i, f in enumerate(site.firms) if f.name == last_firm), 0)
    for row in range(start, len(site.firms)):
        firm = site.firms[row]
        requests.append((firm.pages[0].target, f"html/firm{row}_0.htm"))
        logo_name = ""
        if firm.logo:
            logos += 1
            logo_name = LogoName(logos, firm.logo.ext)
            requests.append((firm.logo.target, "images/" + logo_name))
        for p, page in enumerate(firm.pages[1:], 1):
            requests.append((page.target, f"html/firm{row}_{p}.htm"))
        for n, product in enumerate(firm.products):
            requests.append((product.pricing_pages[0].target, f"html/firm{row}_product{n}.htm"))
            if resume_mode:
                if product.name == last_product:
                    resume_mode = False
                continue
            for p, page in enumerate(product.pricing_pages[1:], 1):
                requests.append((page.target, f"html/firm{row}_product{n}_page{p}.htm"))
            if product.details_page:
                requests.append((product.details_page.target,
                                 f"html/firm{row}_product{n}_FullDescription.htm"))
            shot_name = ""
            if product.screenshot:
                shots += 1
                shot_name = ShotName(shots, product.screenshot.ext)
                requests.append((product.screenshot.target, "images/" + shot_name))
            rows.append([firm.name, firm.site, firm.desc, logo_name, product.name,
                         product.category, product.subcategory, product.short_desc,
                         "".join(line + "\r\n" for line in product.full_desc_lines),
                         "".join(line + "\r\n" for line in product.price_lines), shot_name])
    return requests, rows


def ServedFile(target):
    return "site/" + target.lstrip("/").replace("/", "_").replace("?", "@")


def WriteExpected(path, requests, rows):
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.execute("create table requests (seq integer primary key, target text, saved_as text)")
    db.executemany("insert into requests (target, saved_as) values (?, ?)", requests)
    db.execute("create table expected_rows (" + ", ".join(c + " text" for c in COLUMNS) + ")")
    db.executemany("insert into expected_rows values (" + ", ".join("?" * 11) + ")", rows)
    db.commit()
    return db


def WriteSite(site, out, lean=False):
    """Writes DIR/expected.sqlite and, unless lean, the served and saved files."""
    os.makedirs(out, exist_ok=True)
    requests, rows = Simulate(site)
    db = WriteExpected(os.path.join(out, "expected.sqlite"), requests, rows)
    db.execute("create table site (target text primary key, served text, saved text)")
    db.execute("create table firms (row integer primary key, name text, target text, "
               "logo_target text, products integer)")
    db.execute("create table products (firm_row integer, product_index integer, name text, "
               "target text, pages integer, details_target text, screenshot_target text)")
    if not lean:
        os.makedirs(os.path.join(out, "site"), exist_ok=True)
        os.makedirs(os.path.join(out, "saved"), exist_ok=True)
    for page in site.pages():
        served = ServedFile(page.target)
        saved = "saved/" + served[len("site/"):]
        db.execute("insert into site values (?, ?, ?)", (page.target, served, saved))
        if not lean:
            with open(os.path.join(out, served), "wb") as f:
                f.write(page.body)
            with open(os.path.join(out, saved), "wb") as f:
                f.write(Saved(page))
    for image in site.images():
        served = ServedFile(image.target)
        db.execute("insert or replace into site values (?, ?, ?)",
                   (image.target, served, served))
        if not lean:
            with open(os.path.join(out, served), "wb") as f:
                f.write(image.data)
    for row, firm in enumerate(site.firms):
        db.execute("insert into firms values (?, ?, ?, ?, ?)",
                   (row, firm.name, firm.pages[0].target,
                    firm.logo.target if firm.logo else "", len(firm.products)))
        for n, product in enumerate(firm.products):
            db.execute("insert into products values (?, ?, ?, ?, ?, ?, ?)",
                       (row, n, product.name, product.pricing_pages[0].target,
                        len(product.pricing_pages),
                        product.details_page.target if product.details_page else "",
                        product.screenshot.target if product.screenshot else ""))
    db.commit()
    db.close()


def Targets(site):
    """Everything the server answers: target -> (body, content type)."""
    kinds = {"gif": "image/gif", "png": "image/png", "jpg": "image/jpeg", "jpeg": "image/jpeg"}
    served = {page.target: (page.body, "text/html; charset=windows-1251")
              for page in site.pages()}
    for image in site.images():
        served[image.target] = (image.data, kinds[image.ext])
    return served


def MakeSite(seed=1, firms=8, products=24, catalog_host="127.0.0.1", image_host=None,
             home_domain="www.tarnwick.example", same_name=None, every_firm_products=False):
    if firms < 1:
        raise ValueError("a catalog holds one firm at least")
    return Builder(seed, firms, products, catalog_host, image_host or catalog_host,
                   home_domain, same_name, every_firm_products).Build()


def AddSiteArguments(parser):
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--firms", type=int, default=8)
    parser.add_argument("--products", type=int, default=24)
    parser.add_argument("--home-domain", default="www.tarnwick.example")
    parser.add_argument("--same-name", metavar="A,B",
                        help="product B (counted over the site from 0) bears product A's name")
    parser.add_argument("--every-firm-products", action="store_true",
                        help="no firm without product links")
    parser.add_argument("--lean", action="store_true",
                        help="write no page or image files, only expected.sqlite")


def SameName(text):
    if not text:
        return None
    a, b = (int(x) for x in text.split(","))
    return a, b


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--catalog-host", default="127.0.0.1")
    parser.add_argument("--image-host")
    AddSiteArguments(parser)
    parser.add_argument("--scenario", metavar="FILE",
                        help="write only the requests and rows of a resumed run to FILE")
    parser.add_argument("--resume-firm", default="")
    parser.add_argument("--resume-product", default="")
    parser.add_argument("--resume-logo", type=int, default=0)
    parser.add_argument("--resume-image", type=int, default=0)
    args = parser.parse_args(argv)
    site = MakeSite(args.seed, args.firms, args.products, args.catalog_host, args.image_host,
                    args.home_domain, SameName(args.same_name), args.every_firm_products)
    if args.scenario:
        requests, rows = Simulate(site, (args.resume_firm, args.resume_product,
                                         args.resume_logo, args.resume_image))
        WriteExpected(args.scenario, requests, rows).close()
    else:
        WriteSite(site, args.out, args.lean)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
