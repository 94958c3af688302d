// The index page of the report: the table of every row, sorted by any column and filtered by
// category and by a part of a name, without loading a page. Only the rows in view are in the
// document, so a table of 100,000 rows scrolls as easily as one of ten.
(function () {
  'use strict';
  var data = window.QM_REPORT || { columns: [], rows: [] };
  var columns = data.columns, rows = data.rows;
  var RowHeight = 24, Spare = 8;
  var categoryNames = ['identical', 'suspicious +', 'suspicious ++', 'changed', 'unmatched 1', 'unmatched 2'];

  document.documentElement.classList.add('js');
  var app = document.getElementById('app');
  var table = document.getElementById('table');
  var categorySelect = document.getElementById('category-filter');
  var nameInput = document.getElementById('name-filter');
  var shown = document.getElementById('shown');
  app.hidden = false;

  // What the name filter searches: every name column of a row, in lower case.
  var nameColumns = [];
  columns.forEach(function (c, i) { if (c.type === 'name') nameColumns.push(i); });
  var searchText = rows.map(function (r) {
    return nameColumns.map(function (i) { return r[i]; }).join('\n').toLowerCase();
  });

  var pageColumn = -1;  // the column of each row's pair page, if any
  columns.forEach(function (c, i) { if (c.type === 'page') pageColumn = i; });

  var order = rows.map(function (_, i) { return i; });  // rows in the sorted order
  var view = order;                                    // the sorted rows that pass the filters
  var sortColumn = -1, sortDown = false;

  // The table: one scrolled box holding the header row (kept in view at its top) and a spacer
  // as tall as all rows with the few rows in view inside it. It scrolls both ways, so that in
  // a narrow window the columns keep their widths and the header moves sideways with the rows.
  // The widths of the columns, by their types (and titles), for the header and every row: each
  // at least its least width (in em of the table's text), the names sharing what is left. All
  // of them fit in a window of 1,280 pixels.
  var widths = { category: [7.6], address: [5.8], name: [8.2, '1fr'], number: [4.1], text: [7], ratio: [6],
                 page: [4.5], change: [4.7], step: [6.4], confidence: [6.4] };
  var least = 0;
  table.style.setProperty('--columns', columns.map(function (c) {
    var w = widths[c.title] || widths[c.type] || [6];
    least += w[0];
    return w[1] ? 'minmax(' + w[0] + 'em, ' + w[1] + ')' : w[0] + 'em';
  }).join(' '));
  table.style.setProperty('--least-width', least + 'em');
  var body = document.createElement('div');
  body.className = 'vbody';
  var head = document.createElement('div');
  head.className = 'vgrid vhead';
  head.setAttribute('role', 'row');
  columns.forEach(function (c, i) {
    // A button: reached with Tab, sorting with Enter or Space as with a click.
    var cell = document.createElement('button');
    cell.type = 'button';
    cell.textContent = c.title;
    cell.title = 'sort by ' + c.title;
    cell.setAttribute('data-column', i);
    cell.setAttribute('role', 'columnheader');
    cell.addEventListener('click', function () { sortBy(i); });
    head.appendChild(cell);
  });
  var spacer = document.createElement('div');
  spacer.className = 'vspacer';
  var visible = document.createElement('div');
  visible.className = 'vrows';
  spacer.appendChild(visible);
  body.appendChild(head);
  body.appendChild(spacer);
  table.appendChild(body);

  function compareValues(type, a, b) {
    if (type === 'number' || type === 'category' || type === 'ratio') return a - b;
    if (type === 'page') return (a ? 0 : 1) - (b ? 0 : 1);
    // Empty texts (the side a row lacks) after the others.
    if (a === '' || b === '') return (a === '' ? 1 : 0) - (b === '' ? 1 : 0);
    return a < b ? -1 : a > b ? 1 : 0;
  }

  function sortBy(column) {
    if (sortColumn === column) sortDown = !sortDown; else { sortColumn = column; sortDown = false; }
    var type = columns[column].type;
    order = rows.map(function (_, i) { return i; });
    order.sort(function (x, y) {
      var c = compareValues(type, rows[x][column], rows[y][column]);
      if (sortDown) c = -c;
      return c || x - y;
    });
    Array.prototype.forEach.call(head.children, function (cell, i) {
      cell.className = i === sortColumn ? (sortDown ? 'sorted-down' : 'sorted-up') : '';
      cell.setAttribute('aria-sort', i === sortColumn ? (sortDown ? 'descending' : 'ascending') : 'none');
    });
    filter();
  }

  function filter() {
    var category = categorySelect.value;
    var needle = nameInput.value.trim().toLowerCase();
    view = order.filter(function (i) {
      var c = rows[i][0];
      if (category === 'matched') { if (c < 1 || c > 3) return false; }
      else if (category !== '' && c !== Number(category)) return false;
      return needle === '' || searchText[i].indexOf(needle) >= 0;
    });
    shown.textContent = view.length === rows.length ? rows.length + ' rows'
                                                    : view.length + ' of ' + rows.length + ' rows';
    Array.prototype.forEach.call(document.querySelectorAll('#categories li'), function (li) {
      var on = li.getAttribute('data-category') === category;
      li.classList.toggle('active', on);
      li.setAttribute('aria-pressed', on ? 'true' : 'false');
    });
    spacer.style.height = view.length * RowHeight + 'px';
    body.scrollTop = 0;
    render(true);
    remember();
  }

  function cell(row, column) {
    var c = columns[column], value = row[column];
    var div = document.createElement('div');
    if (c.type === 'category') {
      div.className = 'category c' + value;
      div.textContent = categoryNames[value] || 'unknown';
    } else if (c.type === 'number') {
      div.className = 'num';
      div.textContent = value < 0 ? '' : value;
    } else if (c.type === 'ratio') {
      div.className = 'num';
      div.textContent = value < 0 ? '' : value.toFixed(2);
    } else if (c.type === 'page') {
      // The row itself is the link; this cell says that it leads to the graphs.
      if (value) {
        div.className = 'page';
        div.textContent = 'graphs';
      }
    } else {
      div.className = c.type === 'address' ? 'addr' : c.type === 'name' ? 'name' : 'text';
      div.textContent = value;
      if (c.type !== 'address') div.title = value;
    }
    return div;
  }

  // The rows shown, as first and last index into `view`: a scroll that keeps them (a
  // sideways one, or one within the spare rows) leaves the rows as they are, so that a row's
  // link being scrolled into view is not replaced under the pointer.
  var shownFirst = -1, shownLast = -1;

  function render(force) {
    var first = Math.max(0, Math.floor(Math.max(0, body.scrollTop - head.offsetHeight) / RowHeight) - Spare);
    var count = Math.ceil(body.clientHeight / RowHeight) + 2 * Spare;
    var last = Math.min(view.length, first + count);
    if (force !== true && first === shownFirst && last === shownLast) return;
    shownFirst = first;
    shownLast = last;
    var fragment = document.createDocumentFragment();
    for (var k = first; k < last; k++) {
      var row = rows[view[k]];
      // A row with a pair page is a link to it as a whole: clicked anywhere, reached with Tab,
      // opened with Enter, in a new tab as any link.
      var page = pageColumn >= 0 ? row[pageColumn] : '';
      var div = document.createElement(page ? 'a' : 'div');
      div.className = 'vgrid vrow' + (page ? ' linked' : '');
      if (page) div.href = page;
      for (var c = 0; c < columns.length; c++) div.appendChild(cell(row, c));
      fragment.appendChild(div);
    }
    if (view.length === 0) {
      var empty = document.createElement('div');
      empty.className = 'vempty';
      empty.textContent = 'No row passes the filters.';
      fragment.appendChild(empty);
    }
    visible.replaceChildren(fragment);
    visible.style.transform = 'translateY(' + first * RowHeight + 'px)';
  }

  // The filters and the sort live in the address's fragment, so that coming back from a pair
  // page finds the table as it was left.
  function remember() {
    var parts = [];
    if (categorySelect.value) parts.push('category=' + encodeURIComponent(categorySelect.value));
    if (nameInput.value) parts.push('name=' + encodeURIComponent(nameInput.value));
    if (sortColumn >= 0) parts.push('sort=' + sortColumn + (sortDown ? '-' : '+'));
    history.replaceState(null, '', parts.length ? '#' + parts.join('&') : location.pathname);
  }

  function restore() {
    location.hash.replace(/^#/, '').split('&').forEach(function (part) {
      var kv = part.split('=');
      var value = decodeURIComponent(kv[1] || '');
      if (kv[0] === 'category') categorySelect.value = value;
      else if (kv[0] === 'name') nameInput.value = value;
      else if (kv[0] === 'sort') {
        var column = parseInt(value, 10);
        if (column >= 0 && column < columns.length) { sortColumn = column; sortDown = value.slice(-1) === '-'; }
      }
    });
  }

  var pending = 0;
  nameInput.addEventListener('input', function () {
    clearTimeout(pending);
    pending = setTimeout(filter, rows.length > 20000 ? 150 : 30);
  });
  categorySelect.addEventListener('change', filter);
  body.addEventListener('scroll', function () { render(false); }, { passive: true });
  window.addEventListener('resize', function () { render(false); });
  // The category chips are buttons: reached with Tab, toggled with Enter or Space.
  Array.prototype.forEach.call(document.querySelectorAll('#categories li'), function (li) {
    li.title = 'show only these rows (again: all rows)';
    li.tabIndex = 0;
    li.setAttribute('role', 'button');
    li.setAttribute('aria-pressed', 'false');
    function toggle() {
      var k = li.getAttribute('data-category');
      categorySelect.value = categorySelect.value === k ? '' : k;
      filter();
    }
    li.addEventListener('click', toggle);
    li.addEventListener('keydown', function (e) {
      if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); toggle(); }
    });
  });

  restore();
  if (sortColumn >= 0) { var down = sortDown; sortDown = !down; sortBy(sortColumn); } else filter();
})();
