#!/usr/bin/env python3
"""Writes four tables shaped like real exports (a shop's orders export, a help-desk ticket export,
an HR roster, a monthly KPI sheet with Year and Month columns) as CSV files, and plain business
questions about them with the figures an answer must carry. The figures are computed here with
SQLite over the typed rows, independently of the server: the test only compares texts.

Usage: analyst_eval.py OUT_DIR  (writes OUT_DIR/*.csv and OUT_DIR/questions.json)
"""
import csv
import datetime
import json
import os
import random
import sqlite3
import sys

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def number(value, unit=""):
    """A figure as an answer writes it: grouped digits, two decimals at most; money keeps both."""
    rounded = round(value + 0.0, 2)
    negative = rounded < 0
    magnitude = abs(rounded)
    whole = int(magnitude + 1e-9)
    cents = int(round((magnitude - whole) * 100))
    if cents == 100:
        whole, cents = whole + 1, 0
    text = f"{whole:,}"
    if cents:
        fraction = f"{cents:02d}"
        if not (unit and unit != "%") and fraction.endswith("0"):
            fraction = fraction[0]
        text += "." + fraction
    if unit == "%":
        return ("-" if negative else "") + text + "%"
    return ("-" if negative else "") + unit + text


def money_cell(value):
    return f"${value:,.2f}"


def write_csv(path, header, rows):
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(header)
        w.writerows(rows)


def main(out):
    os.makedirs(out, exist_ok=True)
    rnd = random.Random(2026)
    db = sqlite3.connect(":memory:")
    one = lambda sql, *p: db.execute(sql, p).fetchone()
    questions = []

    def ask(question, *expect, refuse=False, either=None, listed=None):
        # `either`: figures of another source that answers the question just as well; `listed`:
        # texts the answer's table must hold besides its opening.
        questions.append({"question": question, "expect": list(expect), "refuse": refuse,
                          "either": list(either or []), "listed": list(listed or [])})

    # --- a shop's orders export: 2,400 rows, sent whole ---
    db.execute("CREATE TABLE orders (id TEXT, created TEXT, financial TEXT, country TEXT, product TEXT,"
               " qty INTEGER, price REAL, total REAL, discount REAL, payment TEXT)")
    products = {"Canvas Tote": 24.0, "Ceramic Mug": 14.5, "Linen Apron": 38.0, "Wool Throw": 89.0,
                "Scented Candle": 19.0}
    countries = ["United States", "Canada", "United Kingdom", "Germany", "Australia"]
    weights = [50, 15, 15, 12, 8]
    rows = []
    start = datetime.datetime(2023, 1, 1)
    for i in range(2400):
        created = start + datetime.timedelta(minutes=rnd.randrange(0, 546 * 24 * 60))  # to end of June 2024
        product = rnd.choice(list(products))
        qty = rnd.choice([1, 1, 1, 2, 2, 3, 4])
        price = products[product]
        discount = rnd.choice([0, 0, 0, 5, 10]) * 1.0
        total = round(qty * price - discount + rnd.choice([0, 4.99, 9.99]), 2)
        financial = rnd.choices(["paid", "refunded", "pending"], [85, 8, 7])[0]
        country = rnd.choices(countries, weights)[0]
        payment = rnd.choice(["Credit Card", "PayPal", "Shop Pay"])
        oid = f"#{1001 + i}"
        db.execute("INSERT INTO orders VALUES (?,?,?,?,?,?,?,?,?,?)",
                   (oid, created.strftime("%Y-%m-%d %H:%M:%S"), financial, country, product, qty, price, total,
                    discount, payment))
        rows.append([oid, created.strftime("%Y-%m-%d %H:%M:%S +0000"), financial, country, product, qty,
                     money_cell(price), money_cell(total), money_cell(discount) if discount else "", payment])
    write_csv(os.path.join(out, "orders_export.csv"),
              ["Name", "Created at", "Financial Status", "Shipping Country", "Lineitem name", "Lineitem quantity",
               "Lineitem price", "Total", "Discount Amount", "Payment Method"], rows)

    # The KPI sheet keeps a Revenue column too: its figure answers these as well.
    db.execute("CREATE TABLE kpi (month TEXT, revenue REAL, customers INTEGER, churn REAL, spend REAL,"
               " visits INTEGER)")
    kpi_rows = []
    for y in (2022, 2023, 2024):
        for m in range(1, 13):
            kpi_rows.append((f"{y}-{m:02d}", round(rnd.uniform(80000, 160000), 2), rnd.randrange(40, 220),
                             round(rnd.uniform(1.0, 6.0), 1), round(rnd.uniform(5000, 25000)),
                             rnd.randrange(20000, 90000)))
    db.executemany("INSERT INTO kpi VALUES (?,?,?,?,?,?)", kpi_rows)
    kpi = lambda where: number(one("SELECT SUM(revenue) FROM kpi WHERE " + where)[0], "$")
    ask("What was our total revenue in 2023?",
        number(one("SELECT SUM(total) FROM orders WHERE created LIKE '2023%'")[0], "$"),
        either=[kpi("month LIKE '2023%'")])
    ask("What was the total revenue in the orders export in 2023?",
        number(one("SELECT SUM(total) FROM orders WHERE created LIKE '2023%'")[0], "$"))
    ask("How many orders were refunded?", number(one("SELECT COUNT(*) FROM orders WHERE financial='refunded'")[0]))
    ask("What's the average order total?", number(one("SELECT AVG(total) FROM orders")[0], "$"))
    c, v = one("SELECT country, SUM(total) s FROM orders GROUP BY country ORDER BY s DESC LIMIT 1")
    ask("Which country brought in the most revenue?", c, number(v, "$"))
    ask("How many orders came from Canada?", number(one("SELECT COUNT(*) FROM orders WHERE country='Canada'")[0]))
    ask("How many Canvas Totes did we sell?",
        number(one("SELECT SUM(qty) FROM orders WHERE product='Canvas Tote'")[0]))
    ask("Revenue in March 2024",
        number(one("SELECT SUM(total) FROM orders WHERE created LIKE '2024-03%'")[0], "$"),
        either=[kpi("month = '2024-03'")])
    ask("How many orders were over $100?", number(one("SELECT COUNT(*) FROM orders WHERE total > 100")[0]))
    ask("Average discount on PayPal orders",
        number(one("SELECT AVG(discount) FROM orders WHERE payment='PayPal' AND discount > 0")[0], "$"))
    p, v = one("SELECT payment, SUM(total) s FROM orders GROUP BY payment ORDER BY s DESC LIMIT 1")
    ask("Total sales by payment method", p, number(v, "$"))
    a = one("SELECT SUM(total) FROM orders WHERE created LIKE '2024-01%' OR created LIKE '2024-02%'"
            " OR created LIKE '2024-03%'")[0]
    b = one("SELECT SUM(total) FROM orders WHERE created >= '2023-10' AND created < '2024-01'")[0]
    ask("Compare revenue in Q1 2024 with Q4 2023", number(a, "$"), number(b, "$"),
        either=[kpi("month BETWEEN '2024-01' AND '2024-03'"), kpi("month BETWEEN '2023-10' AND '2023-12'")])
    ask("How many orders shipped to Japan?", refuse=True)
    ask("What is the average profit per order?", refuse=True)

    # --- a help-desk ticket export: month-first dates with a time ---
    db.execute("CREATE TABLE tickets (id INTEGER, created TEXT, status TEXT, priority TEXT, grp TEXT,"
               " assignee TEXT, channel TEXT, reply REAL, satisfaction TEXT)")
    rows = []
    for i in range(420):
        created = datetime.datetime(2024, 1, 1) + datetime.timedelta(minutes=rnd.randrange(0, 152 * 24 * 60))
        status = rnd.choices(["Open", "Pending", "Solved", "Closed"], [15, 10, 45, 30])[0]
        priority = rnd.choices(["Low", "Normal", "High", "Urgent"], [25, 45, 20, 10])[0]
        grp = rnd.choice(["Billing", "Technical Support", "Sales"])
        assignee = rnd.choice(["Maria Lopez", "James Chen", "Priya Nair", "Tom Becker"])
        channel = rnd.choice(["Email", "Web form", "Chat", "Phone"])
        reply = round(rnd.uniform(0.2, 30.0), 1)
        satisfaction = rnd.choices(["Good", "Bad", ""], [55, 15, 30])[0]
        db.execute("INSERT INTO tickets VALUES (?,?,?,?,?,?,?,?,?)",
                   (50000 + i, created.strftime("%Y-%m-%d"), status, priority, grp, assignee, channel, reply,
                    satisfaction))
        rows.append([50000 + i, created.strftime("%m/%d/%Y %H:%M"), status, priority, grp, assignee, channel,
                     f"{reply:.1f}", satisfaction])
    write_csv(os.path.join(out, "tickets_export.csv"),
              ["Ticket ID", "Created", "Status", "Priority", "Group", "Assignee", "Via", "First reply time (hrs)",
               "Satisfaction"], rows)
    ask("How many tickets are still open?", number(one("SELECT COUNT(*) FROM tickets WHERE status='Open'")[0]))
    ask("What's the average first reply time for urgent tickets?",
        number(one("SELECT AVG(reply) FROM tickets WHERE priority='Urgent'")[0]))
    ask("How many tickets did we get in February 2024?",
        number(one("SELECT COUNT(*) FROM tickets WHERE created LIKE '2024-02%'")[0]))
    n, v = one("SELECT assignee, COUNT(*) c FROM tickets WHERE status='Solved' GROUP BY assignee"
               " ORDER BY c DESC LIMIT 1")
    ask("Which assignee has the most solved tickets?", n, number(v))
    ask("How many tickets came in by chat?", number(one("SELECT COUNT(*) FROM tickets WHERE channel='Chat'")[0]))
    bad = one("SELECT COUNT(*) FROM tickets WHERE satisfaction='Bad'")[0]
    ask("What percentage of tickets had a bad satisfaction rating?", "%.1f%%" % (bad * 100.0 / 420))
    g, v = one("SELECT grp, AVG(reply) a FROM tickets GROUP BY grp ORDER BY a DESC LIMIT 1")
    ask("Average first reply time by group", g, number(v))
    ask("How many high priority tickets were there?",
        number(one("SELECT COUNT(*) FROM tickets WHERE priority='High'")[0]))
    ask("How many tickets did Zoe handle?", refuse=True)

    # --- an HR roster: day-month-year dates, salaries with $ and grouping ---
    db.execute("CREATE TABLE staff (id TEXT, name TEXT, dept TEXT, title TEXT, hired TEXT, salary REAL,"
               " location TEXT, type TEXT, rating INTEGER)")
    firsts = ["Alex", "Sam", "Jordan", "Taylor", "Morgan", "Casey", "Riley", "Jamie", "Avery", "Quinn", "Drew",
              "Reese"]
    lasts = ["Smith", "Garcia", "Kim", "Novak", "Okafor", "Rossi", "Dubois", "Ito", "Silva", "Berg", "Khan"]
    depts = {"Engineering": 120000, "Sales": 80000, "Finance": 90000, "Customer Success": 65000,
             "People Ops": 70000}
    rows = []
    for i in range(160):
        dept = rnd.choice(list(depts))
        hired = datetime.date(2016, 1, 1) + datetime.timedelta(days=rnd.randrange(0, 8 * 365))
        kind = rnd.choices(["Full-time", "Part-time", "Contractor"], [75, 10, 15])[0]
        salary = round(depts[dept] * rnd.uniform(0.7, 1.5) / 500) * 500.0
        location = rnd.choices(["Austin", "Boston", "Remote"], [40, 30, 30])[0]
        rating = rnd.choice([2, 3, 3, 4, 4, 5])
        name = f"{firsts[i % len(firsts)]} {lasts[(i * 7) % len(lasts)]} {i}"
        eid = f"E{2000 + i}"
        db.execute("INSERT INTO staff VALUES (?,?,?,?,?,?,?,?,?)",
                   (eid, name, dept, "Specialist", hired.isoformat(), salary, location, kind, rating))
        rows.append([eid, name, dept, "Specialist", f"{hired.day:02d}-{MONTHS[hired.month - 1]}-{hired.year}",
                     money_cell(salary), location, kind, rating])
    write_csv(os.path.join(out, "hr_roster.csv"),
              ["Employee Number", "Full Name", "Department", "Job Title", "Hire Date", "Annual Salary", "Location",
               "Employment Type", "Performance Rating"], rows)
    ask("How many employees are in Engineering?",
        number(one("SELECT COUNT(*) FROM staff WHERE dept='Engineering'")[0]))
    ask("What is the average salary in Sales?", number(one("SELECT AVG(salary) FROM staff WHERE dept='Sales'")[0], "$"))
    ask("Total salary cost for contractors",
        number(one("SELECT SUM(salary) FROM staff WHERE type='Contractor'")[0], "$"))
    d, v = one("SELECT dept, AVG(salary) a FROM staff GROUP BY dept ORDER BY a DESC LIMIT 1")
    ask("Which department has the highest average salary?", d, number(v, "$"))
    ask("How many people were hired in 2021?", number(one("SELECT COUNT(*) FROM staff WHERE hired LIKE '2021%'")[0]))
    ask("How many people work in Boston?", number(one("SELECT COUNT(*) FROM staff WHERE location='Boston'")[0]))
    ask("Average performance rating of full-time staff",
        number(one("SELECT AVG(rating) FROM staff WHERE type='Full-time'")[0]))
    n, v = one("SELECT name, salary FROM staff ORDER BY salary DESC, id LIMIT 1")
    ask("Who is the highest paid employee?", number(v, "$"))
    ask("Average salary in the legal department", refuse=True)

    # --- the monthly KPI sheet (its rows made above): Year and Month in their own columns ---
    rows = []
    for month, revenue, customers, churn, spend, visits in kpi_rows:
        y, m = int(month[:4]), int(month[5:])
        rows.append([y, MONTHS[m - 1], money_cell(revenue), customers, f"{churn:.1f}%", money_cell(spend),
                     f"{visits:,}"])
    write_csv(os.path.join(out, "monthly_kpis.csv"),
              ["Year", "Month", "Revenue", "New Customers", "Churn Rate", "Marketing Spend", "Website Visits"], rows)
    ask("What was MRR in March 2023?", refuse=True)
    ask("What was revenue in March 2023?", number(one("SELECT revenue FROM kpi WHERE month='2023-03'")[0], "$"))
    ask("Total marketing spend in 2024", number(one("SELECT SUM(spend) FROM kpi WHERE month LIKE '2024%'")[0], "$"))
    ask("Average churn rate in 2023", number(one("SELECT AVG(churn) FROM kpi WHERE month LIKE '2023%'")[0], "%"))
    m, v = one("SELECT month, customers FROM kpi ORDER BY customers DESC, month LIMIT 1")
    ask("Which month had the most new customers?", number(v))
    ask("How many website visits did we have in Q2 2024?",
        number(one("SELECT SUM(visits) FROM kpi WHERE month IN ('2024-04','2024-05','2024-06')")[0]))
    a = one("SELECT SUM(revenue) FROM kpi WHERE month LIKE '2024%'")[0]
    b = one("SELECT SUM(revenue) FROM kpi WHERE month LIKE '2023%'")[0]
    ask("Compare revenue in 2024 and 2023", number(a, "$"), number(b, "$"))

    # --- a second set, written after the first had been answered ---
    p, v = one("SELECT product, SUM(qty) s FROM orders GROUP BY product ORDER BY s DESC LIMIT 1")
    ask("Which product sold the most units?", p, number(v))
    paypal = one("SELECT COUNT(*) FROM orders WHERE payment='PayPal'")[0]
    ask("What share of orders were paid with PayPal?", "%.1f%%" % (paypal * 100.0 / 2400))
    ask("Average order total in Germany",
        number(one("SELECT AVG(total) FROM orders WHERE country='Germany'")[0], "$"))
    ask("How many pending orders are there?",
        number(one("SELECT COUNT(*) FROM orders WHERE financial='pending'")[0]))
    top = db.execute("SELECT country, SUM(total) s FROM orders GROUP BY country ORDER BY s DESC LIMIT 3").fetchall()
    ask("Top 3 countries by order total", top[0][0], number(top[0][1], "$"),
        listed=[f"| {c} | {number(s, '$')} |" for c, s in top])
    ask("How many tickets were solved?", number(one("SELECT COUNT(*) FROM tickets WHERE status='Solved'")[0]))
    g, v = one("SELECT grp, COUNT(*) c FROM tickets WHERE priority='Urgent' GROUP BY grp ORDER BY c DESC LIMIT 1")
    ask("Which group has the most urgent tickets?", g, number(v))
    ask("Average first reply time in March 2024",
        number(one("SELECT AVG(reply) FROM tickets WHERE created LIKE '2024-03%'")[0]))
    ask("What is the total payroll of the Engineering department?",
        number(one("SELECT SUM(salary) FROM staff WHERE dept='Engineering'")[0], "$"))
    ask("How many contractors work remotely?",
        number(one("SELECT COUNT(*) FROM staff WHERE type='Contractor' AND location='Remote'")[0]))
    l, v = one("SELECT location, AVG(salary) a FROM staff GROUP BY location ORDER BY a DESC LIMIT 1")
    ask("Average salary by location", l, number(v, "$"))
    ask("Lowest salary in Finance", number(one("SELECT MIN(salary) FROM staff WHERE dept='Finance'")[0], "$"))
    ask("What was the highest churn rate?", number(one("SELECT MAX(churn) FROM kpi")[0], "%"))
    ask("Average monthly revenue in 2022", number(one("SELECT AVG(revenue) FROM kpi WHERE month LIKE '2022%'")[0], "$"))
    ask("How many new customers did we get in 2024?",
        number(one("SELECT SUM(customers) FROM kpi WHERE month LIKE '2024%'")[0]))
    ask("What was the conversion rate in 2023?", refuse=True)
    ask("How many tickets did the Paris office handle?", refuse=True)

    # --- a third set, written after the second had been answered ---
    ask("How much did customers in the United Kingdom spend?",
        number(one("SELECT SUM(total) FROM orders WHERE country='United Kingdom'")[0], "$"))
    ask("Number of refunded orders from Australia",
        number(one("SELECT COUNT(*) FROM orders WHERE financial='refunded' AND country='Australia'")[0]))
    ask("Tickets opened in January 2024 with high priority",
        number(one("SELECT COUNT(*) FROM tickets WHERE created LIKE '2024-01%' AND priority='High'")[0]))
    n, v = one("SELECT assignee, AVG(reply) a FROM tickets GROUP BY assignee ORDER BY a ASC LIMIT 1")
    ask("Which assignee has the fastest first reply time?", n, number(v))
    ask("How many people work in People Ops?", number(one("SELECT COUNT(*) FROM staff WHERE dept='People Ops'")[0]))
    l, v = one("SELECT location, AVG(salary) a FROM staff GROUP BY location ORDER BY a DESC LIMIT 1")
    ask("Which location pays the most on average?", l, number(v, "$"))
    ask("What were website visits in December 2023?",
        number(one("SELECT visits FROM kpi WHERE month='2023-12'")[0]))
    a = one("SELECT SUM(revenue) FROM kpi WHERE month LIKE '2024%'")[0]
    b = one("SELECT SUM(revenue) FROM kpi WHERE month LIKE '2023%'")[0]
    ask("Revenue growth from 2023 to 2024", number(a, "$"), number(b, "$"))
    ask("Average number of new customers per month in 2023",
        number(one("SELECT AVG(customers) FROM kpi WHERE month LIKE '2023%'")[0]))

    with open(os.path.join(out, "questions.json"), "w", encoding="utf-8") as f:
        json.dump(questions, f, indent=1)


if __name__ == "__main__":
    main(sys.argv[1])
