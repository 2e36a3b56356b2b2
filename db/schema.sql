-- The product database: one row per product, appended in harvest order.
-- Write-ahead logging is kept in the file; the program asks for it on every open too.
PRAGMA journal_mode = WAL;

CREATE TABLE TW_Data (
  Firm TEXT,
  Firm_Site TEXT,
  Firm_Description TEXT,
  Firm_Logo_Filename TEXT,
  Product TEXT,
  Category TEXT,
  Subcategory TEXT,
  Short_Description TEXT,
  Full_Description TEXT,
  Price_List TEXT,
  ImageFilename TEXT
);
