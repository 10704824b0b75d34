// The lookup service's page. It asks the service's JSON endpoints only, and
// puts every text it gets (from the database or from the user) into the
// document as text, never as markup: the content security policy accepts
// no HTML from strings at all.
'use strict';

(function () {
  const STATUS_TEXTS = {
    found: '已找到',
    not_found: '未找到',
    invalid: '无效',
    unresolved: '无法解析',
  };
  // As annotate --count names the lines without a location.
  const NOT_FOUND_TEXT = '未找到该IP的地址';
  const NO_ADDRESS_TEXT = '（无地址）';
  const PAGE_SIZE = 50;
  const MAX_BARS = 10;
  const MAX_TABLE_ROWS = 10000;
  const SVG = 'http://www.w3.org/2000/svg';

  function $(id) {
    return document.getElementById(id);
  }

  // An element with attributes and children; strings become text nodes.
  function element(tag, attributes, children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) node.setAttribute(name, value);
    for (const child of children || []) node.append(child);
    return node;
  }

  function svgElement(tag, attributes, children) {
    const node = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(attributes || {})) node.setAttribute(name, String(value));
    for (const child of children || []) node.append(child);
    return node;
  }

  function say(id, text, isError) {
    const node = $(id);
    node.textContent = text;
    node.classList.toggle('error', Boolean(isError));
  }

  function number(n) {
    return Number(n).toLocaleString('zh-CN');
  }

  // What a failed answer says: its {"error":...}, else its status.
  async function failure(response) {
    let message = '';
    try {
      const body = await response.json();
      if (body && typeof body.error === 'string') message = body.error;
    } catch (e) {
      // no JSON: the status says it
    }
    return '请求失败（HTTP ' + response.status + '）' + (message ? '：' + message : '');
  }

  async function request(url, options) {
    let response;
    try {
      response = await fetch(url, Object.assign({ cache: 'no-store', credentials: 'same-origin' }, options || {}));
    } catch (e) {
      throw new Error('无法连接服务：' + e.message);
    }
    if (!response.ok) throw new Error(await failure(response));
    return response;
  }

  // One JSON object per line.
  function jsonLines(text) {
    const objects = [];
    for (const line of text.split('\n')) if (line !== '') objects.push(JSON.parse(line));
    return objects;
  }

  function statusCell(status) {
    const cell = element('td', { 'data-status': status }, [STATUS_TEXTS[status] || status]);
    cell.className = 'status-' + status;
    return cell;
  }

  function rangeText(result) {
    return result.start === null ? '' : result.start + ' – ' + result.end;
  }

  // A row of the result tables: query, address, range, country, area, status.
  function resultRow(query, result) {
    return element('tr', {}, [
      element('td', { class: 'query' }, [query]),
      element('td', {}, [result.address === null ? '' : result.address]),
      element('td', { class: 'range' }, [rangeText(result)]),
      element('td', {}, [result.country === null ? '' : result.country]),
      element('td', {}, [result.area === null ? '' : result.area]),
      statusCell(result.status),
    ]);
  }

  function resultTable(caption, rows) {
    const head = element('tr', {}, ['查询', '地址', 'IP 段', '国家', '地区', '状态'].map(
      (text) => element('th', { scope: 'col' }, [text])));
    return element('div', { class: 'scroll' }, [
      element('table', {}, [
        element('caption', {}, [caption]), element('thead', {}, [head]), element('tbody', {}, rows)]),
    ]);
  }

  // -- one address or host name
  async function lookupOne(event) {
    event.preventDefault();
    const query = $('one-query').value;
    $('one-result').replaceChildren();
    if (query.trim() === '') return say('one-status', '请输入 IP 地址或域名。', true);
    say('one-status', '查询中…');
    try {
      const response = await request('/v1/lookup/' + encodeURIComponent(query));
      const result = await response.json();
      $('one-result').replaceChildren(resultTable('查询结果', [resultRow(result.query, result)]));
      say('one-status', result.found ? '' : (STATUS_TEXTS[result.status] || result.status) + '。');
    } catch (e) {
      say('one-status', e.message, true);
    }
  }

  // -- a pasted list of addresses or log lines
  let csvUrl = null;

  function csvField(value) {
    const text = value === null || value === undefined ? '' : String(value);
    return /[",\r\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
  }

  // RFC 4180: CR LF between records, fields quoted where they must be.
  function csvOf(results) {
    const columns = ['line', 'address', 'start', 'end', 'country', 'area', 'status'];
    const lines = [columns.join(',')];
    for (const r of results) lines.push(columns.map((c) => csvField(r[c])).join(','));
    return lines.join('\r\n') + '\r\n';
  }

  function countLabel(row) {
    if (row.status === 'found') return row.country;
    return row.status === 'not_found' ? NOT_FOUND_TEXT : NO_ADDRESS_TEXT;
  }

  // The bars of annotate --count's rows, largest first; beyond MAX_BARS the
  // rest summed in the last.
  function chartOf(rows) {
    let bars = rows.map((row) => ({ label: countLabel(row), lines: row.lines, status: row.status }));
    if (bars.length > MAX_BARS) {
      const rest = bars.slice(MAX_BARS - 1);
      const lines = rest.reduce((sum, bar) => sum + bar.lines, 0);
      bars = bars.slice(0, MAX_BARS - 1);
      bars.push({ label: '其他 ' + rest.length + ' 项', lines: lines, status: 'rest' });
    }
    const largest = Math.max(1, ...bars.map((bar) => bar.lines));
    const rowHeight = 26, labelWidth = 170, barSpace = 400, width = 660;
    const chart = svgElement('svg', {
      viewBox: '0 0 ' + width + ' ' + (bars.length * rowHeight + 6),
      width: width,
      height: bars.length * rowHeight + 6,
      role: 'img',
      'aria-labelledby': 'chart-title',
    });
    bars.forEach((bar, i) => {
      const y = i * rowHeight + 4;
      const barWidth = Math.max(1, Math.round((bar.lines / largest) * barSpace));
      const shown = bar.label.length > 12 ? bar.label.slice(0, 11) + '…' : bar.label;
      chart.append(svgElement('g', { class: 'bar bar-' + bar.status }, [
        svgElement('title', {}, [bar.label + '：' + bar.lines]),
        svgElement('text', { class: 'label', x: labelWidth - 8, y: y + 15, 'text-anchor': 'end' }, [shown]),
        svgElement('rect', { x: labelWidth, y: y, width: barWidth, height: rowHeight - 8, 'data-lines': bar.lines }),
        svgElement('text', { class: 'count', x: labelWidth + barWidth + 6, y: y + 15 }, [number(bar.lines)]),
      ]));
    });
    return chart;
  }

  async function lookupList(event) {
    event.preventDefault();
    const text = $('batch-text').value;
    $('batch-result').hidden = true;
    if (text.trim() === '') return say('batch-status', '请粘贴地址或日志行。', true);
    say('batch-status', '查询中…');
    try {
      const post = { method: 'POST', headers: { 'Content-Type': 'text/plain; charset=utf-8' }, body: text };
      const [lines, counts] = await Promise.all([
        request('/v1/annotate', post).then((r) => r.text()).then(jsonLines),
        request('/v1/annotate?count=true', post).then((r) => r.text()).then(jsonLines),
      ]);
      const shown = lines.slice(0, MAX_TABLE_ROWS);
      $('batch-table').tBodies[0].replaceChildren(...shown.map((r) => resultRow(r.line, r)));
      $('batch-caption').textContent = shown.length < lines.length
        ? '查询结果：前 ' + number(shown.length) + ' 行，共 ' + number(lines.length) + ' 行（CSV 含全部）'
        : '查询结果：共 ' + number(lines.length) + ' 行';
      $('chart').replaceChildren(chartOf(counts));
      if (csvUrl) URL.revokeObjectURL(csvUrl);
      csvUrl = URL.createObjectURL(new Blob([csvOf(lines)], { type: 'text/csv;charset=utf-8' }));
      $('batch-csv').href = csvUrl;
      const found = lines.filter((r) => r.status === 'found').length;
      say('batch-status', number(lines.length) + ' 行，其中 ' + number(found) + ' 行找到位置。');
      $('batch-result').hidden = false;
    } catch (e) {
      say('batch-status', e.message, true);
    }
  }

  // -- paged listings: search and range
  function pagedListing(name, urlOf, problemOf) {
    const state = { base: null, offset: 0, total: 0 };
    const pager = $(name + '-pager');

    async function show(offset) {
      say(name + '-status', '查询中…');
      try {
        const response = await request(state.base + '&limit=' + PAGE_SIZE + '&offset=' + offset);
        const results = await response.json();
        state.offset = offset;
        state.total = Number(response.headers.get('X-Total-Count'));
        const rows = results.map((r) => resultRow(r.query, r));
        $(name + '-result').replaceChildren(results.length ? resultTable('第 ' + (offset + 1) + '–' +
          (offset + results.length) + ' 条，共 ' + number(state.total) + ' 条', rows) : '');
        say(name + '-status', state.total === 0 ? '没有符合的 IP 段。' : '');
        pager.hidden = state.total <= PAGE_SIZE;
        pager.querySelector('[data-step="-1"]').disabled = offset === 0;
        pager.querySelector('[data-step="1"]').disabled = offset + PAGE_SIZE >= state.total;
      } catch (e) {
        say(name + '-status', e.message, true);
      }
    }

    $(name + '-form').addEventListener('submit', (event) => {
      event.preventDefault();
      const problem = problemOf();
      $(name + '-result').replaceChildren();
      pager.hidden = true;
      if (problem) return say(name + '-status', problem, true);
      state.base = urlOf();
      show(0);
    });
    for (const button of pager.querySelectorAll('button')) {
      button.addEventListener('click', () => show(Math.max(0, state.offset + Number(button.dataset.step) * PAGE_SIZE)));
    }
  }

  async function showInfo() {
    try {
      const info = await (await request('/v1/info')).json();
      $('info-records').textContent = number(info.records);
      $('info-date').textContent = info.date === null ? '（无）' : info.date;
      $('info-version').textContent = info.version === null ? '（无）' : info.version;
      $('info-path').textContent = info.path;
    } catch (e) {
      $('info-records').textContent = e.message;
    }
  }

  document.addEventListener('DOMContentLoaded', () => {
    $('one-form').addEventListener('submit', lookupOne);
    $('batch-form').addEventListener('submit', lookupList);
    $('batch-text').addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) $('batch-form').requestSubmit();
    });
    pagedListing('search', () => '/v1/search?q=' + encodeURIComponent($('search-text').value),
      () => ($('search-text').value === '' ? '请输入位置文本。' : ''));
    pagedListing('range', () => '/v1/range?from=' + encodeURIComponent($('range-from').value.trim()) +
      '&to=' + encodeURIComponent($('range-to').value.trim()),
      () => ($('range-from').value.trim() === '' || $('range-to').value.trim() === ''
        ? '请输入起始地址和结束地址。' : ''));
    showInfo();
  });
})();
